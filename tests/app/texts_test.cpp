#include "texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fr::app {
namespace {

struct StatusCase {
  int32_t language;
  int32_t code;
  int32_t landed;
  int32_t quit;
  const char* text;
  Rgb colour;
};

TEST(StatusLineTest, EveryCodeInBothLanguages) {
  const StatusCase cases[] = {
      {0, 255, 0, 0, "Veuillez démarrer votre simulateur et lancer le vol.", kDarkBlue},
      {1, 255, 0, 0, "Please start your simulator and launch you flight.", kDarkBlue},
      {0, 8, 0, 0, "Vérifier les options de détection de crash et carburant illimité.", kRed},
      {1, 8, 0, 0, "Check your crash and illimited fuel setting.", kRed},
      {0, 9, 0, 0, "L'enregistrement va démarrer automatiquement au décollage.", kDarkBlue},
      {1, 9, 0, 0, "Recording will start automatically upon lift off.", kDarkBlue},
      {0, 10, 0, 0,
       "Enregistrement en cours... Celui-ci s'arrêtera automatiquement après l'atterrissage. ",
       kDarkBlue},
      {1, 10, 0, 0, "Record in progress... It will stop automatically shortly after landing.",
       kDarkBlue},
      {0, 11, 0, 0,
       "Enregistrement en cours... Celui-ci s'arrêtera automatiquement après l'atterrissage. ",
       kDarkBlue},
      {1, 11, 0, 0, "Record in progress... It will stop automatically shortly after landing.",
       kDarkBlue},
      {0, 12, 0, 0,
       "Reprise du vol interrompu... Elle se fera dès que le simulateur sera prêt et hors de ses "
       "menus.",
       kDarkBlue},
      {1, 12, 0, 0,
       "Resuming the interrupted flight... It will go on as soon as the simulator is ready and "
       "out of its menus.",
       kDarkBlue},
      {1, 20, 15, 0, "Record will stop automatically in 45 second(s).", kDarkBlue},
      {0, 20, 0, 0, "L'enregistrement va s'arrêter automatiquement dans 60 seconde(s).", kDarkBlue},
      {1, 20, 60, 7, "Record will stop automatically in 0 second(s).", kDarkBlue},
      {0, 97, 0, 0,
       "Le rapport n'a pas encore pu être écrit ! Le programme continue d'essayer. Vous pouvez "
       "choisir un autre dossier du rapport.",
       kRed},
      {1, 97, 0, 0,
       "The report could not be written yet ! The program keeps trying. You can choose another "
       "report folder.",
       kRed},
      {0, 98, 0, 0,
       "Connection avec le simulateur perdu ! Vous pouvez continuer le vol si vous avec une "
       "sauvegarde automatique. Sinon veuillez relancer complètement le vol et le tracker.",
       kRed},
      {1, 98, 0, 0,
       "Connexion to the simulator lost ! You can continue the flight if you have an auto-save "
       "record. Otherwise, please restart your flight, and the tracker.",
       kRed},
      {0, 99, 0, 0,
       "Crash détecté, enregistrement terminé. Aucun rapport généré, vous devez recommencer "
       "votre vol !",
       kRed},
      {1, 99, 0, 0,
       "Crash detected, record ended. No report has been generated, you have to do your flight "
       "again !",
       kRed},
      {0, 100, 15, 0, "Rapport généré. Le programme se fermera automatiquement dans 60 seconde(s).",
       kGreen},
      {1, 100, 0, 59, "Report generated. Program will close automatically in 1 second(s).", kGreen},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " language " + std::to_string(c.language));
    const auto line = StatusLine(c.language, c.code, c.landed, c.quit);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, c.text);
    EXPECT_EQ(line->colour, c.colour);
  }
}

TEST(StatusLineTest, RefusedRuntimeFolderIsToldWhileTheSimulatorIsLookedFor) {
  using simlink::FolderRefusal;
  struct Case {
    int32_t language;
    int32_t code;
    FolderRefusal refusal;
    const char* text;  // nullptr: the loop's own status stays
  };
  const Case cases[] = {
      {0, 255, FolderRefusal::kOtherOwner,
       "Le dossier d'échange avec le simulateur est refusé (il appartient à un autre "
       "utilisateur) : /tmp/fsuipc-1000"},
      {1, 255, FolderRefusal::kOtherOwner,
       "The folder shared with the simulator is refused (it belongs to another user): "
       "/tmp/fsuipc-1000"},
      {0, 98, FolderRefusal::kOpenToOthers,
       "Le dossier d'échange avec le simulateur est refusé (il est ouvert aux autres "
       "utilisateurs) : /tmp/fsuipc-1000"},
      {1, 98, FolderRefusal::kOpenToOthers,
       "The folder shared with the simulator is refused (it is open to other users): "
       "/tmp/fsuipc-1000"},
      {0, 255, FolderRefusal::kSymlink,
       "Le dossier d'échange avec le simulateur est refusé (c'est un lien symbolique) : "
       "/tmp/fsuipc-1000"},
      {1, 255, FolderRefusal::kSymlink,
       "The folder shared with the simulator is refused (it is a symbolic link): "
       "/tmp/fsuipc-1000"},
      {0, 255, FolderRefusal::kNotADirectory,
       "Le dossier d'échange avec le simulateur est refusé (ce n'est pas un dossier) : "
       "/tmp/fsuipc-1000"},
      {1, 255, FolderRefusal::kCannotCreate,
       "The folder shared with the simulator is refused (it cannot be created): "
       "/tmp/fsuipc-1000"},
      {1, 255, FolderRefusal::kNone, nullptr},
      // Connected or done: the folder was fine, or no longer matters.
      {1, 9, FolderRefusal::kOtherOwner, nullptr},
      {1, 99, FolderRefusal::kOtherOwner, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " language " + std::to_string(c.language) + " " +
                 std::to_string(static_cast<int>(c.refusal)));
    const auto line = RefusedFolderLine(c.language, c.code, {c.refusal, "/tmp/fsuipc-1000"});
    if (c.text == nullptr) {
      EXPECT_FALSE(line.has_value());
      continue;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, c.text);
    EXPECT_EQ(line->colour, kRed);
  }
}

TEST(StatusLineTest, AccessDeniedSaysToStartBothAtTheSameLevel) {
  struct Case {
    int32_t language;
    int32_t code;
    bool denied;
    const char* text;  // nullptr: the loop's own status stays
  };
  const Case cases[] = {
      {0, 255, true,
       "Le simulateur refuse l'échange avec l'enregistreur : ils ne tournent pas au même niveau. "
       "Démarrez-les tous deux normalement, ou tous deux en tant qu'administrateur."},
      {1, 255, true,
       "The simulator refuses the exchange with the recorder: they do not run at the same level. "
       "Start both normally, or both as administrator."},
      {1, 98, true,
       "The simulator refuses the exchange with the recorder: they do not run at the same level. "
       "Start both normally, or both as administrator."},
      {1, 255, false, nullptr},
      // Connected or done: the exchange went through, or no longer matters.
      {1, 9, true, nullptr},
      {0, 100, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " language " + std::to_string(c.language));
    const auto line = AccessDeniedLine(c.language, c.code, c.denied);
    if (c.text == nullptr) {
      EXPECT_FALSE(line.has_value());
      continue;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, c.text);
    EXPECT_EQ(line->colour, kRed);
  }
}

TEST(StatusLineTest, CodesNeverSentLeaveTheBoxAsDrawn) {
  for (int32_t code : {0, 1, 13, 21, 41, 45, 96, 101, 254, -1}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(StatusLine(1, code, 0, 0).has_value());
  }
}

TEST(StatusLineTest, RefusedResumeIsToldWhileWaitingForLiftOff) {
  struct Case {
    int32_t language;
    int32_t refusal;
    int32_t code;
    const char* text;  // nullptr: the status as it is
  };
  const Case cases[] = {
      {1, 41, 9,
       "The interrupted flight could not be resumed (the aircraft is not the same). Recording "
       "will start automatically upon lift off."},
      {0, 41, 9,
       "Le vol interrompu n'a pas pu être repris (l'avion n'est plus le même). L'enregistrement "
       "va démarrer automatiquement au décollage."},
      {1, 42, 255,
       "The interrupted flight could not be resumed (the simulator is not the same). Please start "
       "your simulator and launch you flight."},
      {0, 42, 9,
       "Le vol interrompu n'a pas pu être repris (le simulateur n'est plus le même). "
       "L'enregistrement va démarrer automatiquement au décollage."},
      {1, 43, 8,
       "The interrupted flight could not be resumed (it stopped more than 2 hours ago, by the "
       "computer's or the simulator's clock). Check your crash and illimited fuel setting."},
      {0, 43, 9,
       "Le vol interrompu n'a pas pu être repris (il s'est arrêté il y a plus de 2 heures, à "
       "l'horloge de l'ordinateur ou du simulateur). L'enregistrement va démarrer "
       "automatiquement au décollage."},
      {1, 44, 9,
       "The interrupted flight could not be resumed (the aircraft is farther from its last "
       "position than it could have flown since: estimated ground speed × 1.25 × time elapsed "
       "+ 5 NM). Recording will start automatically upon lift off."},
      {0, 44, 9,
       "Le vol interrompu n'a pas pu être repris (l'avion est plus loin de sa dernière position "
       "qu'il n'a pu voler depuis : vitesse sol estimée × 1,25 × temps écoulé + 5 NM). "
       "L'enregistrement va démarrer automatiquement au décollage."},
      {1, 45, 9,
       "The interrupted flight could not be resumed (its journal is unreadable or was altered). "
       "Recording will start automatically upon lift off."},
      {0, 45, 9,
       "Le vol interrompu n'a pas pu être repris (son journal est illisible ou a été modifié). "
       "L'enregistrement va démarrer automatiquement au décollage."},
      // Recording again, or no refusal: the status alone.
      {1, 41, 10, nullptr},
      {1, 0, 9, nullptr},
      {1, 46, 9, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.refusal) + " on " + std::to_string(c.code));
    const auto line =
        ResumeRefusedLine(c.language, c.refusal, c.code, StatusLine(c.language, c.code, 0, 0));
    if (c.text == nullptr) {
      EXPECT_FALSE(line.has_value());
      continue;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, c.text);
    EXPECT_EQ(line->colour, kRed);
  }
}

TEST(ConnectionLineTest, FamilyAndSimulatorVersion) {
  struct Case {
    int32_t language;
    int32_t family;
    uint32_t version;
    const char* text;
    Rgb colour;
  };
  const Case cases[] = {
      {0, 0, 8, "Non connecté au simu", kRed},
      {1, 0, 8, "Not connected to SIM", kRed},
      {0, 1, 8, "Connecté à FSX", kGreen},
      {0, 1, 0, "Connecté à Unknown FS", kGreen},
      {0, 1, 14, "Connecté à Unknown FS", kGreen},
      {1, 1, 1, "Connected to FS98", kGreen},
      {1, 1, 11, "Connected to NOT USED", kGreen},
      {1, 1, 12, "Connected to P3D_64b", kGreen},
      {1, 1, 13, "Connected to MSFS", kGreen},
      {1, 1, 0xFFFFFFFFu, "Connected to Unknown FS", kGreen},
      {0, 2, 8, "Connecté à X-Plane", kGreen},
      {1, 2, 0, "Connected to X-Plane", kGreen},
      {1, 3, 8, "Not connected to SIM", kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ColouredText line = ConnectionLine(c.language, c.family, c.version);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.colour, c.colour);
  }
}

TEST(FlashesTaskbarTest, OnlyRecordingStartAndReportWritten) {
  for (int32_t code : {255, 8, 9, 11, 20, 97, 98, 99, 0})
    EXPECT_FALSE(FlashesTaskbar(code)) << code;
  EXPECT_TRUE(FlashesTaskbar(10));
  EXPECT_TRUE(FlashesTaskbar(100));
}

TEST(FlightInProgressTest, FromRecordingStartUntilTheReportOrTheCrash) {
  for (int32_t code : {10, 11, 12, 20, 97, 98}) EXPECT_TRUE(FlightInProgress(code)) << code;
  for (int32_t code : {255, 8, 9, 99, 100, 41, 0}) EXPECT_FALSE(FlightInProgress(code)) << code;
}

TEST(VersionTextTest, ZeroTailDropped) {
  struct Case {
    const char* version;
    const char* text;
  };
  const Case cases[] = {
      {"1.3.0.0", "V1.3"},       {"1.3.2.0", "V1.3.2"},   {"1.3.2.1", "V1.3.2.1"},
      {"1.0.0.0", "V1.0"},       {"2.0.0.1", "V2.0.0.1"}, {"1.3.0.5", "V1.3.0.5"},
      {"1.3.00.0", "V1.3.00"},  // only the text "0" counts as zero
      {"1.3.0.00", "V1.3.0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(VersionText(c.version), c.text);
  }
}

// The landing line from each summary the loop can send, in both languages.
TEST(LandingLineTest, EverySummaryInBothLanguages) {
  struct Case {
    const char* name;
    landing::LandingSummary summary;
    const char* french;
    const char* english;
  };
  auto summary = [](int32_t contacts, double rate, std::optional<double> g, int32_t bounces,
                    std::string grade) {
    landing::LandingSummary s;
    s.contacts = contacts;
    s.rateFpm = rate;
    s.gMax = g;
    s.bounces = bounces;
    s.grade = std::move(grade);
    return s;
  };
  const Case cases[] = {
      {"no contact yet", summary(0, -212.0, 1.38, 0, "B"), "", ""},
      {"one bounce, graded", summary(2, -212.4, 1.38, 1, "C"),
       "Atterrissage : -212 ft/min · 1,38 G · 1 rebond · note C",
       "Landing: -212 ft/min · 1.38 G · 1 bounce · grade C"},
      {"no G from the module, not graded yet", summary(1, -87.6, std::nullopt, 0, ""),
       "Atterrissage : -88 ft/min · sans rebond", "Landing: -88 ft/min · no bounce"},
      {"two bounces, hard", summary(3, -845.5, 2.6, 2, "F"),
       "Atterrissage : -846 ft/min · 2,60 G · 2 rebonds · note F",
       "Landing: -846 ft/min · 2.60 G · 2 bounces · grade F"},
      {"three bounces, G rounded", summary(4, -301.0, 1.996, 3, "E"),
       "Atterrissage : -301 ft/min · 2,00 G · 3 rebonds · note E",
       "Landing: -301 ft/min · 2.00 G · 3 bounces · grade E"},
      {"rate rounding to zero has no sign", summary(1, -0.4, 1.0, 0, "A"),
       "Atterrissage : 0 ft/min · 1,00 G · sans rebond · note A",
       "Landing: 0 ft/min · 1.00 G · no bounce · grade A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LandingLine(0, c.summary), c.french);
    EXPECT_EQ(LandingLine(1, c.summary), c.english);
  }
}

}  // namespace
}  // namespace fr::app
