// The simulator values of one tick, read in one exchange and converted to
// the units the recorder works in (kt, ft, ft/min, kg, hPa, degrees C, m,
// whole degrees, decimal degrees).
//
// Thread: the recording loop's worker only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "simlink/link.h"

namespace fr::recorder {

struct SimSnapshot {
  float fSimRatio = 0.0F;
  int32_t iHourZ = 0;
  int32_t iMinZ = 0;
  int32_t iDayOfYear = 0;
  int32_t iYear = 0;
  int32_t iSlew = 0;
  int32_t iIAS = 0;
  int32_t iHDG = 0;  // brought into 0-359
  int32_t iPause = 0;
  int32_t iOnGround = 0;
  int32_t iStallWarn = 0;
  int32_t iOvspdWarn = 0;
  int32_t iCrashDetect = 0;
  int32_t iCrashed = 0;
  int32_t iFuel = 0;
  int32_t iFuelUnlim = 0;
  int32_t iZFW = 0;
  int32_t iVS = 0;
  std::array<char, 257> chAcftTitle{};  // raw title bytes, NUL-terminated
  int32_t iAltMSL = 0;
  int32_t siRadioAlt = 0;
  int32_t iAltimeter = 0;
  int32_t iUnits = 0;
  int32_t iOAT = 0;
  int32_t iWdKts = 0;
  int32_t iWdDeg = 0;
  int32_t iQNH = 0;
  int32_t iBaro = 0;
  int32_t iVisi = 0;
  int32_t iCldCeiling = 9999;  // 9999 = no ceiling
  double dLat = 0.0;
  double dLon = 0.0;
  int32_t iNotReady = 1;
  int32_t iInMenu = 1;
  int32_t iEng1Comb = 0;
  int32_t iEng2Comb = 0;
  int32_t iEng3Comb = 0;
  int32_t iEng4Comb = 0;
  std::string sClkZ;  // "HHMMZ"

  // Read in the same exchange for the landing analysis only; nothing of
  // them ever reaches the record. A module that lacks an offset answers 0.
  int32_t iTouchdownVsRaw = 0;  // vertical speed at touch-down, m/s x 256; 0 = not given
  int32_t iGForceRaw = 0;       // normal G x 624 (signed 16 bits); 0 = not given
  double dPitchDeg = 0.0;       // nose up positive
  double dBankDeg = 0.0;        // right wing down positive
  double dGroundSpeedKt = 0.0;
  double dVSFpm = 0.0;       // iVS before truncation
  double dRadioAltFt = 0.0;  // siRadioAlt before truncation
  double dLatFull = 0.0;     // dLat / dLon before rounding to 4 decimals
  double dLonFull = 0.0;

  // The aircraft title as UTF-8: the bytes up to the first zero byte, taken
  // as UTF-8 when they are UTF-8 with an accent or more, otherwise decoded
  // as Windows-1252 (fr::report::ModuleTextToUtf8). Empty while the
  // simulator reloads the aircraft.
  [[nodiscard]] std::string AircraftTitle() const;
};

// Clears the snapshot, queues the report's 44 reads (358 data bytes) in their
// fixed order, then the landing analysis's 5 (18 bytes), runs one exchange
// and converts the values. False when a read cannot
// be queued (the remaining reads are not queued and no exchange is made) or
// the exchange fails; the snapshot then holds only its cleared values and must
// not be used.
// After a failure to queue, reads queued before it may still sit in the link's
// request buffer pointing into this call's storage: the caller must close the
// link (FSUIPC_Close) before it processes anything else on it.
// Without landingReads only the report's 44 are queued (the landing values
// stay 0).
[[nodiscard]] bool ReadSnapshot(simlink::Link& link, SimSnapshot& snapshot,
                                bool landingReads = true);

// The simulator date as text, for example "5 Jan. 2024" for day 5 of 2024.
// Day 0 and negative days stay in January as they are ("0 Jan. 2023",
// "-5 Jan. 2023"); days beyond December give " Ukn. " ("1 Ukn. 2023").
[[nodiscard]] std::string getDateSim(int32_t day, int32_t year);

// The UTC clock text: hour and minute in decimal, each preceded by "0" when
// it is 0-9, then "Z" ("0905Z").
[[nodiscard]] std::string ClockText(int32_t hour, int32_t minute);

}  // namespace fr::recorder
