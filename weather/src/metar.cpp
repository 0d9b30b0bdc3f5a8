#include "weather/metar.h"

#include <string>
#include <string_view>
#include <vector>

#include "metar_sink.h"
#include "report/text.h"
#include "weather/detail/metar_endpoint.h"
#include "weather/http_get.h"

#ifndef FR_METAR_USER_AGENT
#error "FR_METAR_USER_AGENT must be defined by the build"
#endif

namespace fr::weather {

namespace {

const std::string kInitFailed = "The CURL initialization has failed";
const std::string kTransferFailed = "The CURL request has failed with following code : ";
const std::string kBadReply = "The METAR server didn't reply correctly";
const std::string kEmptyReply = "No METAR information returned by the server";

}  // namespace

std::string BodyText(const char* bytes, std::size_t count) {
  std::string_view body(bytes, count);
  if (const auto nul = body.find('\0'); nul != std::string_view::npos) body = body.substr(0, nul);
  if (report::IsValidUtf8(body)) return std::string(body);
  return report::Windows1252ToUtf8(body);
}

namespace detail {

MetarEndpoint Production() {
  MetarEndpoint endpoint;
  endpoint.base_url = kMetarServiceBaseUrl;
  return endpoint;
}

const char* MetarUserAgent() {
  return FR_METAR_USER_AGENT;
}

void get_metar(JSON::Json_arpt_data& block, double lat, double lon, const MetarEndpoint& endpoint) {
  block.Metar.emplace();
  block.Metar->emplace_back(JSON::Json_metar{});
  std::string& raw_text = block.Metar->front()->RawText;

  FetchOptions options;
  options.connect_timeout = endpoint.connect_timeout;
  options.total_timeout = endpoint.total_timeout;
  options.body_cap = kMetarBodyCap;
  options.user_agent = MetarUserAgent();
  options.ca_file = endpoint.ca_file;
  const FetchResult reply = FetchText(MetarUrl(endpoint.base_url, lat, lon),
                                      {"Accept: text/plain", "charset: utf-8"}, options);

  switch (reply.outcome) {
    case FetchResult::Outcome::kInitFailed:
      raw_text = kInitFailed;
      return;
    case FetchResult::Outcome::kTransferFailed:
      raw_text = kTransferFailed + reply.error;
      return;
    case FetchResult::Outcome::kCompleted:
      break;
  }
  if (reply.status != 200) {
    raw_text = kBadReply;
  } else if (reply.body.empty()) {
    raw_text = kEmptyReply;
  } else {
    raw_text = BodyText(reply.body.data(), reply.body.size());
  }
}

}  // namespace detail

void get_metar(JSON::Json_arpt_data& block, double lat, double lon) {
  detail::get_metar(block, lat, lon, detail::Production());
}

}  // namespace fr::weather
