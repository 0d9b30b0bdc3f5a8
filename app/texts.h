// Every text the window shows, in French (index 0) and English (index 1),
// the simulator names, the colours, and the pure rules that pick the status
// text and the connection line. Plain C++ (no Qt); texts are UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "landing/landing_file.h"
#include "simlink/runtime_folder.h"

namespace fr::app {

// A text pair, selected by iLanguage (0 French, 1 English).
using TextPair = std::array<std::string_view, 2>;

inline constexpr TextPair pLabelReport = {"Dossier du rapport", "Report folder"};
inline constexpr TextPair pbuttonAbout = {"À propos", "About"};
inline constexpr TextPair pToolTipOpen = {"Ouvrir le dossier", "Open folder"};
inline constexpr TextPair pToolTipSelect = {"Sélectionner un dossier", "Select folder"};
inline constexpr TextPair pNotConnected = {"Non connecté au simu", "Not connected to SIM"};
inline constexpr TextPair pConnected = {"Connecté à ", "Connected to "};
inline constexpr TextPair pWlecomeMsg = {"Veuillez démarrer votre simulateur et lancer le vol.",
                                         "Please start your simulator and launch you flight."};
inline constexpr TextPair pCheckOption = {
    "Vérifier les options de détection de crash et carburant illimité.",
    "Check your crash and illimited fuel setting."};
inline constexpr TextPair pPendingStart = {
    "L'enregistrement va démarrer automatiquement au décollage.",
    "Recording will start automatically upon lift off."};
inline constexpr TextPair pStartRec = {
    "Enregistrement en cours... Celui-ci s'arrêtera automatiquement après l'atterrissage. ",
    "Record in progress... It will stop automatically shortly after landing."};
inline constexpr TextPair pLanded = {"L'enregistrement va s'arrêter automatiquement dans ",
                                     "Record will stop automatically in "};
inline constexpr TextPair pEndRec = {
    "Rapport généré. Le programme se fermera automatiquement dans ",
    "Report generated. Program will close automatically in "};
inline constexpr TextPair pSecond = {" seconde(s).", " second(s)."};
inline constexpr TextPair pCrach = {
    "Crash détecté, enregistrement terminé. Aucun rapport généré, vous devez recommencer votre "
    "vol !",
    "Crash detected, record ended. No report has been generated, you have to do your flight "
    "again !"};
inline constexpr TextPair pConnLost = {
    "Connection avec le simulateur perdu ! Vous pouvez continuer le vol si vous avec une "
    "sauvegarde automatique. Sinon veuillez relancer complètement le vol et le tracker.",
    "Connexion to the simulator lost ! You can continue the flight if you have an auto-save "
    "record. Otherwise, please restart your flight, and the tracker."};
// Status 97: the report could not be written; the loop retries every second.
inline constexpr TextPair pReportRetry = {
    "Le rapport n'a pas encore pu être écrit ! Le programme continue d'essayer. Vous pouvez "
    "choisir un autre dossier du rapport.",
    "The report could not be written yet ! The program keeps trying. You can choose another "
    "report folder."};
// Status 12: an unfinished flight was found; it goes on once the simulator
// is ready and out of its menus.
inline constexpr TextPair pResuming = {
    "Reprise du vol interrompu... Elle se fera dès que le simulateur sera prêt et hors de ses "
    "menus.",
    "Resuming the interrupted flight... It will go on as soon as the simulator is ready and out "
    "of its menus."};
// Why an unfinished flight was not resumed (codes 41 to 45), shown before
// the status while the recorder waits for a new lift-off.
inline constexpr TextPair pResumeRefused = {"Le vol interrompu n'a pas pu être repris (",
                                            "The interrupted flight could not be resumed ("};
inline constexpr TextPair pResumeOtherAircraft = {"l'avion n'est plus le même",
                                                  "the aircraft is not the same"};
inline constexpr TextPair pResumeOtherSim = {"le simulateur n'est plus le même",
                                             "the simulator is not the same"};
// The rules' figures are told with the refusal (the journal's documentation
// gives how the ground speed is estimated).
inline constexpr TextPair pResumeTooOld = {
    "il s'est arrêté il y a plus de 2 heures, à l'horloge de l'ordinateur ou du simulateur",
    "it stopped more than 2 hours ago, by the computer's or the simulator's clock"};
inline constexpr TextPair pResumeTooFar = {
    "l'avion est plus loin de sa dernière position qu'il n'a pu voler depuis : vitesse sol "
    "estimée × 1,25 × temps écoulé + 5 NM",
    "the aircraft is farther from its last position than it could have flown since: estimated "
    "ground speed × 1.25 × time elapsed + 5 NM"};
inline constexpr TextPair pResumeUnreadable = {"son journal est illisible ou a été modifié",
                                               "its journal is unreadable or was altered"};
inline constexpr TextPair pResumeRefusedEnd = {"). ", "). "};
inline constexpr TextPair pAuthor = {"Auteur ", "Author"};
// Shown while the simulator is looked for through a runtime folder that had
// to be refused: the reason, then the folder.
inline constexpr TextPair pFolderRefused = {"Le dossier d'échange avec le simulateur est refusé (",
                                            "The folder shared with the simulator is refused ("};
inline constexpr TextPair pFolderOtherOwner = {"il appartient à un autre utilisateur",
                                               "it belongs to another user"};
inline constexpr TextPair pFolderOpen = {"il est ouvert aux autres utilisateurs",
                                         "it is open to other users"};
inline constexpr TextPair pFolderSymlink = {"c'est un lien symbolique", "it is a symbolic link"};
inline constexpr TextPair pFolderNotDir = {"ce n'est pas un dossier", "it is not a folder"};
inline constexpr TextPair pFolderCannotCreate = {"il ne peut pas être créé",
                                                 "it cannot be created"};
inline constexpr TextPair pFolderWhere = {") : ", "): "};

// Shown instead of the welcome and link-lost statuses while the simulator
// refuses the exchange for want of access rights (one of the two programs
// started as administrator).
inline constexpr TextPair pAccessDenied = {
    "Le simulateur refuse l'échange avec l'enregistreur : ils ne tournent pas au même niveau. "
    "Démarrez-les tous deux normalement, ou tous deux en tant qu'administrateur.",
    "The simulator refuses the exchange with the recorder: they do not run at the same level. "
    "Start both normally, or both as administrator."};
// Told once, before the welcome text, when the working folder cannot keep
// the settings and a per-user folder keeps them and the reports.
inline constexpr TextPair pFilesKeptIn = {
    "Ce dossier ne peut pas garder les réglages : réglages et rapports vont dans ",
    "This folder cannot keep the settings: settings and reports go to "};
inline constexpr TextPair pFilesKeptInEnd = {". ", ". "};
// A second start while the recorder runs.
inline constexpr TextPair pAlreadyRunning = {
    "Ventora Duzorav est déjà ouvert : c'est sa fenêtre qui enregistre le vol.",
    "Ventora Duzorav is already running: its window records the flight."};

// Given to Windows while a flight is recorded, shown when the pilot ends
// the session or shuts the computer down.
inline constexpr TextPair pFlightInProgress = {
    "Un vol est en cours d'enregistrement : fermer la session maintenant le perdrait.",
    "A flight is being recorded: ending the session now would lose it."};

// The landing line under the status, from the first contact on:
// "Atterrissage : -212 ft/min · 1,38 G · 1 rebond · note C".
inline constexpr TextPair pLanding = {"Atterrissage : ", "Landing: "};
inline constexpr TextPair pNoBounce = {"sans rebond", "no bounce"};
inline constexpr TextPair pOneBounce = {" rebond", " bounce"};
inline constexpr TextPair pBounces = {" rebonds", " bounces"};
inline constexpr TextPair pGrade = {"note ", "grade "};
inline constexpr std::string_view kLandingSeparator = " · ";

// Simulator names by FSUIPC_FS_Version: version n at index n - 1.
inline constexpr std::array<std::string_view, 13> pFS = {
    "FS98", "FS2000", "CFS2",    "CFS1",     "Fly!",    "FS2002", "FS2004",
    "FSX",  "ESP",    "P3D_32b", "NOT USED", "P3D_64b", "MSFS"};
inline constexpr std::string_view kUnknownFS = "Unknown FS";
inline constexpr std::string_view kXPlane = "X-Plane";

// The folder dialog's description; the same in both languages.
inline constexpr std::string_view kFolderDialogDescription = "Select directory to store files to";

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kRed{233, 52, 52};
inline constexpr Rgb kGreen{46, 198, 98};
inline constexpr Rgb kDarkBlue{13, 44, 153};
inline constexpr Rgb kAboutBlue{13, 44, 143};
inline constexpr Rgb kVersionGrey{215, 215, 220};

// Status codes sent by the recording loop.
inline constexpr int32_t kStatusWelcome = 255;
inline constexpr int32_t kStatusCheckOption = 8;
inline constexpr int32_t kStatusPendingStart = 9;
inline constexpr int32_t kStatusRecording = 10;
inline constexpr int32_t kStatusRecordingResumed = 11;
inline constexpr int32_t kStatusResuming = 12;
inline constexpr int32_t kStatusLanded = 20;
// Once, instead of a status: why an unfinished flight was not resumed.
inline constexpr int32_t kResumeRefusedFirst = 41;  // other aircraft
inline constexpr int32_t kResumeRefusedLast = 45;   // 42 other simulator, 43 too old, 44 too
                                                    // far, 45 unreadable or altered
inline constexpr int32_t kStatusReportRetry = 97;
inline constexpr int32_t kStatusConnectionLost = 98;
inline constexpr int32_t kStatusCrash = 99;
inline constexpr int32_t kStatusReportWritten = 100;

struct ColouredText {
  std::string text;
  Rgb colour;
  friend bool operator==(const ColouredText&, const ColouredText&) = default;
};

// Picks the text of a pair; any iLanguage other than 1 reads as French.
[[nodiscard]] std::string_view Pick(const TextPair& pair, int32_t iLanguage);

// The simulator name of an FSUIPC_FS_Version ("Unknown FS" outside 1-13).
[[nodiscard]] std::string_view SimulatorName(uint32_t fsVersion);

// The connection line for iConnSel (0 none, 1 FSUIPC simulator, 2 X-Plane).
// Any other family reads as not connected.
[[nodiscard]] ColouredText ConnectionLine(int32_t iLanguage, int32_t iConnSel, uint32_t fsVersion);

// The status text for iMsgSel; countdowns show 60 minus the counter.
// No value for a code the loop never sends: the box keeps what it shows.
[[nodiscard]] std::optional<ColouredText> StatusLine(int32_t iLanguage, int32_t iMsgSel,
                                                     int32_t iCntLanded, int32_t iCntQuit);

// What replaces the status while the loop looks for the simulator (welcome
// 255, link lost 98) and the last check of the link's runtime folder refused
// it: the reason and the folder, in red. No value otherwise.
[[nodiscard]] std::optional<ColouredText> RefusedFolderLine(int32_t iLanguage, int32_t iMsgSel,
                                                            const simlink::FolderCheck& check);

// What replaces the status while the loop looks for the simulator (welcome
// 255, link lost 98) and the system refused the last exchange for want of
// access rights: what to do, in red. No value otherwise.
[[nodiscard]] std::optional<ColouredText> AccessDeniedLine(int32_t iLanguage, int32_t iMsgSel,
                                                           bool accessDenied);

// True for the codes 41 to 45, which tell why a flight was not resumed.
[[nodiscard]] bool IsResumeRefusal(int32_t code);

// The status while the recorder waits for a new lift-off (255, 8, 9) after
// refusal (a code 41 to 45) was told: the reason, then the status, in red.
// No value for any other status or refusal code.
[[nodiscard]] std::optional<ColouredText> ResumeRefusedLine(
    int32_t iLanguage, int32_t refusal, int32_t iMsgSel, const std::optional<ColouredText>& status);

// The landing line for summary: the rate in whole ft/min (negative when
// descending), the G with two decimals (a decimal comma in French) when the
// module gives it, the bounces, and the grade when there is one. Empty (no
// line) before the first contact.
[[nodiscard]] std::string LandingLine(int32_t iLanguage, const landing::LandingSummary& summary);

// True while a flight is being recorded and not yet written: from the
// start of recording (10, 11, a resumed flight 12) through the landing
// countdown (20), a report not yet written (97) and a link lost while
// recording (98).
[[nodiscard]] bool FlightInProgress(int32_t iMsgSel);

// True for the codes on which every report flashes the taskbar (10, 100).
[[nodiscard]] bool FlashesTaskbar(int32_t iMsgSel);

// "V" followed by the product version a.b.c.d without its zero tail:
// 1.3.0.0 -> V1.3, 1.3.2.0 -> V1.3.2, 1.3.2.1 -> V1.3.2.1. A part counts as
// zero only when its text is exactly "0". A version that does not have four
// parts is shown whole.
[[nodiscard]] std::string VersionText(std::string_view productVersion);

}  // namespace fr::app
