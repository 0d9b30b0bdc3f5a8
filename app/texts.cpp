#include "texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace fr::app {

std::string_view Pick(const TextPair& pair, int32_t iLanguage) {
  return pair[iLanguage == 1 ? 1 : 0];
}

std::string_view SimulatorName(uint32_t fsVersion) {
  if (fsVersion >= 1 && fsVersion <= pFS.size()) return pFS[fsVersion - 1];
  return kUnknownFS;
}

ColouredText ConnectionLine(int32_t iLanguage, int32_t iConnSel, uint32_t fsVersion) {
  switch (iConnSel) {
    case 1:
      return {std::string(Pick(pConnected, iLanguage)) + std::string(SimulatorName(fsVersion)),
              kGreen};
    case 2:
      return {std::string(Pick(pConnected, iLanguage)) + std::string(kXPlane), kGreen};
    default:
      return {std::string(Pick(pNotConnected, iLanguage)), kRed};
  }
}

std::optional<ColouredText> StatusLine(int32_t iLanguage, int32_t iMsgSel, int32_t iCntLanded,
                                       int32_t iCntQuit) {
  auto countdown = [&](const TextPair& start, int32_t counter) {
    // 64-bit so that a counter far out of range cannot overflow.
    const int64_t left = int64_t{60} - counter;
    return std::string(Pick(start, iLanguage)) + std::to_string(left) +
           std::string(Pick(pSecond, iLanguage));
  };
  switch (iMsgSel) {
    case kStatusWelcome:
      return ColouredText{std::string(Pick(pWlecomeMsg, iLanguage)), kDarkBlue};
    case kStatusCheckOption:
      return ColouredText{std::string(Pick(pCheckOption, iLanguage)), kRed};
    case kStatusPendingStart:
      return ColouredText{std::string(Pick(pPendingStart, iLanguage)), kDarkBlue};
    case kStatusRecording:
    case kStatusRecordingResumed:
      return ColouredText{std::string(Pick(pStartRec, iLanguage)), kDarkBlue};
    case kStatusResuming:
      return ColouredText{std::string(Pick(pResuming, iLanguage)), kDarkBlue};
    case kStatusLanded:
      return ColouredText{countdown(pLanded, iCntLanded), kDarkBlue};
    case kStatusReportRetry:
      return ColouredText{std::string(Pick(pReportRetry, iLanguage)), kRed};
    case kStatusConnectionLost:
      return ColouredText{std::string(Pick(pConnLost, iLanguage)), kRed};
    case kStatusCrash:
      return ColouredText{std::string(Pick(pCrach, iLanguage)), kRed};
    case kStatusReportWritten:
      return ColouredText{countdown(pEndRec, iCntQuit), kGreen};
    default:
      return std::nullopt;
  }
}

std::optional<ColouredText> RefusedFolderLine(int32_t iLanguage, int32_t iMsgSel,
                                              const simlink::FolderCheck& check) {
  if (iMsgSel != kStatusWelcome && iMsgSel != kStatusConnectionLost) return std::nullopt;
  const TextPair* reason = nullptr;
  switch (check.refusal) {
    case simlink::FolderRefusal::kNone:
      return std::nullopt;
    case simlink::FolderRefusal::kCannotCreate:
      reason = &pFolderCannotCreate;
      break;
    case simlink::FolderRefusal::kSymlink:
      reason = &pFolderSymlink;
      break;
    case simlink::FolderRefusal::kNotADirectory:
      reason = &pFolderNotDir;
      break;
    case simlink::FolderRefusal::kOtherOwner:
      reason = &pFolderOtherOwner;
      break;
    case simlink::FolderRefusal::kOpenToOthers:
      reason = &pFolderOpen;
      break;
  }
  if (reason == nullptr) return std::nullopt;
  return ColouredText{std::string(Pick(pFolderRefused, iLanguage)) +
                          std::string(Pick(*reason, iLanguage)) +
                          std::string(Pick(pFolderWhere, iLanguage)) + check.path,
                      kRed};
}

std::optional<ColouredText> AccessDeniedLine(int32_t iLanguage, int32_t iMsgSel,
                                             bool accessDenied) {
  if (!accessDenied) return std::nullopt;
  if (iMsgSel != kStatusWelcome && iMsgSel != kStatusConnectionLost) return std::nullopt;
  return ColouredText{std::string(Pick(pAccessDenied, iLanguage)), kRed};
}

bool IsResumeRefusal(int32_t code) {
  return code >= kResumeRefusedFirst && code <= kResumeRefusedLast;
}

std::optional<ColouredText> ResumeRefusedLine(int32_t iLanguage, int32_t refusal, int32_t iMsgSel,
                                              const std::optional<ColouredText>& status) {
  if (iMsgSel != kStatusWelcome && iMsgSel != kStatusCheckOption &&
      iMsgSel != kStatusPendingStart) {
    return std::nullopt;
  }
  if (!status) return std::nullopt;
  static constexpr const TextPair* kReasons[] = {
      &pResumeOtherAircraft, &pResumeOtherSim, &pResumeTooOld, &pResumeTooFar, &pResumeUnreadable};
  if (!IsResumeRefusal(refusal)) return std::nullopt;
  return ColouredText{std::string(Pick(pResumeRefused, iLanguage)) +
                          std::string(Pick(*kReasons[refusal - kResumeRefusedFirst], iLanguage)) +
                          std::string(Pick(pResumeRefusedEnd, iLanguage)) + status->text,
                      kRed};
}

std::string LandingLine(int32_t iLanguage, const landing::LandingSummary& summary) {
  if (summary.contacts <= 0) return {};
  // Formatted by hand, never through the C locale: Qt sets it from the
  // environment, and a French desktop would give an English line "1,38 G".
  std::string line(Pick(pLanding, iLanguage));
  const double rate = std::isfinite(summary.rateFpm) ? summary.rateFpm : 0.0;
  line += std::to_string(static_cast<long long>(std::llround(rate))) + " ft/min";
  if (summary.gMax && std::isfinite(*summary.gMax)) {
    char digits[32];
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, *summary.gMax, std::chars_format::fixed, 2);
    std::string g(digits, error == std::errc() ? end : digits);
    if (iLanguage != 1) std::replace(g.begin(), g.end(), '.', ',');
    line += std::string(kLandingSeparator) + g + " G";
  }
  line += kLandingSeparator;
  if (summary.bounces <= 0) {
    line += Pick(pNoBounce, iLanguage);
  } else {
    line += std::to_string(summary.bounces) +
            std::string(Pick(summary.bounces == 1 ? pOneBounce : pBounces, iLanguage));
  }
  if (!summary.grade.empty()) {
    line += std::string(kLandingSeparator) + std::string(Pick(pGrade, iLanguage)) + summary.grade;
  }
  return line;
}

bool FlightInProgress(int32_t iMsgSel) {
  switch (iMsgSel) {
    case kStatusRecording:
    case kStatusRecordingResumed:
    case kStatusResuming:
    case kStatusLanded:
    case kStatusReportRetry:
    case kStatusConnectionLost:
      return true;
    default:
      return false;
  }
}

bool FlashesTaskbar(int32_t iMsgSel) {
  return iMsgSel == kStatusRecording || iMsgSel == kStatusReportWritten;
}

std::string VersionText(std::string_view productVersion) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = productVersion.find('.', start);
    parts.push_back(productVersion.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return "V" + std::string(productVersion);
  auto joined = [&](std::size_t count) {
    std::string text = "V";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += '.';
      text += parts[i];
    }
    return text;
  };
  if (parts[3] != "0") return joined(4);
  if (parts[2] != "0") return joined(3);
  return joined(2);
}

}  // namespace fr::app
