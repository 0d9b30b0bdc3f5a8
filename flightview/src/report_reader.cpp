#include "flightview/report_reader.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "flightview/arguments.h"
#include "report/report_file.h"

namespace fr::flightview {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const Problem kNoMemory{kOutOfMemory, "out of memory"};

int ExitFor(fr::report::DecodeError code, const std::string& message) {
  using fr::report::DecodeError;
  switch (code) {
    case DecodeError::None:
      return kOk;
    case DecodeError::Empty:
      return kEmpty;
    case DecodeError::NotBlockMultiple:
      return kNotBlockMultiple;
    case DecodeError::WrongKey:
      return kWrongKey;
    case DecodeError::BadPadding:
      return kBadPadding;
    case DecodeError::Truncated:
      return kTruncated;
    case DecodeError::Gunzip:
      // The decoder files an exhausted memory under the GZip class; only its
      // message tells them apart.
      return message.find("out of memory") != std::string::npos ? kOutOfMemory : kBadGzip;
    case DecodeError::NotUtf8:
      return kNotUtf8;
    case DecodeError::TooLarge:
      return kTextTooLarge;
  }
  return kBadGzip;
}

}  // namespace

BoundedFile ReadFileBounded(const std::string& utf8Path, std::uintmax_t limit, FileKinds kinds) {
  BoundedFile result;
  const fs::path path = PathFromUtf8(utf8Path);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (kinds == FileKinds::kRegularOnly && (ec || !fs::exists(status))) {
    result.status = BoundedFile::kMissing;
    return result;
  }
  if (!ec && fs::is_directory(status)) {
    result.status = BoundedFile::kDirectory;
    return result;
  }
  // Opening a FIFO blocks until a writer comes: a file that is only read
  // when it is there never opens one.
  if (!ec && !fs::is_regular_file(status) && kinds == FileKinds::kRegularOnly) {
    result.status = BoundedFile::kNotRegular;
    return result;
  }
  if (!ec && fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > limit) {
      result.status = BoundedFile::kTooLarge;
      result.size = size;
      return result;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.status = BoundedFile::kUnreadable;
    return result;
  }
  std::string data;
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  for (;;) {
    const std::size_t at = data.size();
    data.resize(at + kChunk);
    in.read(data.data() + at, static_cast<std::streamsize>(kChunk));
    data.resize(at + static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit) {
      result.status = BoundedFile::kTooLarge;
      return result;
    }
    if (in.bad()) {
      result.status = BoundedFile::kReadError;
      return result;
    }
    if (in.eof()) break;
  }
  result.status = BoundedFile::kOk;
  result.bytes = std::move(data);
  return result;
}

namespace {

// The whole report file, refused before reading when it is a directory or
// larger than any report; at most kMaxFileBytes + 1 bytes are ever read, so
// a file that grows while it is read or reports no size (a pipe, a device) is
// bounded too.
Problem ReadReportBounded(const std::string& utf8Path, std::string* bytes) {
  BoundedFile file = ReadFileBounded(utf8Path, kMaxFileBytes, FileKinds::kAny);
  switch (file.status) {
    case BoundedFile::kOk:
      *bytes = std::move(file.bytes);
      return {};
    case BoundedFile::kDirectory:
      return {kUnreadable, "is a directory, not a report file"};
    case BoundedFile::kTooLarge:
      if (file.size > 0) {
        return {kFileTooLarge, "the file is " + std::to_string(file.size) +
                                   " bytes, larger than any report can be (the limit is " +
                                   std::to_string(kMaxFileBytes) + " bytes)"};
      }
      return {kFileTooLarge, "the file is larger than any report can be (the limit is " +
                                 std::to_string(kMaxFileBytes) + " bytes)"};
    case BoundedFile::kReadError:
      return {kUnreadable, "cannot read the file"};
    case BoundedFile::kNotRegular:
    case BoundedFile::kMissing:
    case BoundedFile::kUnreadable:
      break;
  }
  return {kUnreadable, "cannot open the file"};
}

// ---- checking -----------------------------------------------------------------

// Counts values and nesting; stops at the first cap passed or syntax error.
class Checker final : public Json::json_sax_t {
 public:
  Problem problem;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // nlohmann counts a number beyond a double (1e999) as out of range rather
    // than a syntax error; to a reader both are invalid JSON.
    problem = {kInvalidJson, std::string("invalid JSON: ") + e.what()};
    return false;
  }

 private:
  bool Value() {
    if (++values_ <= kMaxValues) return true;
    problem = {kTooManyValues, "the text holds more than " + std::to_string(kMaxValues) +
                                   " JSON values, more than any report"};
    return false;
  }
  bool Open() {
    if (!Value()) return false;
    if (++depth_ <= kMaxDepth) return true;
    problem = {kTooDeep, "the JSON is nested more than " + std::to_string(kMaxDepth) +
                             " levels deep, deeper than any report"};
    return false;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::size_t values_ = 0;
  int depth_ = 0;
};

// ---- summary -------------------------------------------------------------------

// The blocks the summary shows and the members it prints of each.
struct BlockSpec {
  const char* name;
  std::vector<const char*> fields;
  bool airport;  // has a "Metar" list
};

const std::array<BlockSpec, 7>& Blocks() {
  static const std::array<BlockSpec, 7> blocks = {{
      {"start_rec", {"Clk_simu_Z", "Acft", "Duzorav"}, false},
      {"take_off", {"IAS", "HDG", "QNH", "WdDeg", "WdKts", "OAT", "Fuel", "ZFW"}, true},
      {"landing", {"IAS", "HDG", "QNH", "WdDeg", "WdKts", "OAT", "Fuel", "ZFW"}, true},
      {"lift_off", {"TS", "RadioAlt", "Vario", "ias"}, false},
      {"fifty", {"TS", "RadioAlt", "Vario", "ias"}, false},
      {"touch_down", {"TS", "RadioAlt", "Vario", "ias"}, false},
      {"end_rec", {"FL100SpdTime", "FL100SpdMax"}, false},
  }};
  return blocks;
}

// What the summary keeps of one block: the text of each member it prints
// ("-" when missing, null or the block is not an object) and the raw text
// of the first METAR.
struct BlockValues {
  std::vector<std::string> fields;
  std::string metar = "-";
};

// The text of a scalar as the summary shows it: a string as it is (the
// one-character U+0000 text that marks an unset field as "(not set)"),
// null as a dash, anything else as its JSON text.
std::string FieldText(const Json& scalar) {
  if (scalar.is_null()) return "-";
  if (scalar.is_string()) {
    const std::string& text = scalar.get_ref<const std::string&>();
    return text == std::string(1, '\0') ? "(not set)" : text;
  }
  return scalar.dump();
}

std::string FirstLine(const std::string& text) {
  const auto end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end) + " ...";
}

// Walks the text once and keeps the summary's values; a later member of the
// same name replaces an earlier one, as in a parsed tree. The second walk
// (events_pass) prints the events of the last "event" member as it meets
// them, so that no list of them is ever held.
class SummaryReader final : public Json::json_sax_t {
 public:
  SummaryReader(bool events_pass, int event_member, std::ostream* out)
      : events_pass_(events_pass), event_member_(event_member), out_(out) {
    for (std::size_t b = 0; b < Blocks().size(); ++b) ResetBlock(b);
  }

  // Filled by the first walk.
  std::array<BlockValues, 7> blocks;
  std::size_t samples = 0;
  std::string first_ts = "-";
  std::string last_ts = "-";
  int event_members = 0;  // "event" members of the root seen so far

  bool null() override { return Scalar(Json()); }
  bool boolean(bool v) override { return Scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return Scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Scalar(Json(v)); }
  bool string(string_t& v) override { return Scalar(Json(std::move(v))); }
  bool binary(binary_t&) override { return Scalar(Json()); }
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;  // the text was checked before
  }

 private:
  enum class Role {
    None,
    Root,
    Block,
    MetarList,
    MetarFirst,
    Tracks,
    Sample,
    Events,
    Event,
    Capture
  };
  enum class OnEnd { Nothing, TrackElement, EventElement };

  struct Frame {
    Role role = Role::None;
    bool array = false;
    std::size_t block = 0;        // Block, MetarList, MetarFirst
    std::size_t values = 0;       // values begun inside so far
    std::string key;              // objects: the member being read
    std::string* into = nullptr;  // Capture: where the compact text goes
    OnEnd on_end = OnEnd::Nothing;
  };

  // Where the value that begins now goes.
  struct Slot {
    std::string* field = nullptr;  // its text is kept here
    Role object_role = Role::None;
    Role array_role = Role::None;
    std::size_t block = 0;
    OnEnd on_end = OnEnd::Nothing;
  };

  void ResetBlock(std::size_t b) {
    blocks[b].fields.assign(Blocks()[b].fields.size(), "-");
    blocks[b].metar = "-";
  }

  Slot Resolve() {
    Slot slot;
    if (stack_.empty()) {
      slot.object_role = Role::Root;
      return slot;
    }
    Frame& parent = stack_.back();
    const std::size_t index = parent.values++;
    const std::string& key = parent.key;
    switch (parent.role) {
      case Role::Root: {
        for (std::size_t b = 0; b < Blocks().size(); ++b) {
          if (key != Blocks()[b].name) continue;
          ResetBlock(b);
          slot.object_role = Role::Block;
          slot.block = b;
          return slot;
        }
        if (key == "tracks") {
          samples = 0;
          first_ts = last_ts = "-";
          slot.array_role = Role::Tracks;
        } else if (key == "event") {
          ++event_members;
          if (events_pass_ && event_members == event_member_) slot.array_role = Role::Events;
        }
        return slot;
      }
      case Role::Block: {
        const BlockSpec& spec = Blocks()[parent.block];
        for (std::size_t f = 0; f < spec.fields.size(); ++f) {
          if (key == spec.fields[f]) slot.field = &blocks[parent.block].fields[f];
        }
        if (spec.airport && key == "Metar") {
          blocks[parent.block].metar = "-";
          slot.array_role = Role::MetarList;
          slot.block = parent.block;
        }
        return slot;
      }
      case Role::MetarList:
        if (index == 0) {
          slot.object_role = Role::MetarFirst;
          slot.block = parent.block;
        }
        return slot;
      case Role::MetarFirst:
        if (key == "RawText") slot.field = &blocks[parent.block].metar;
        return slot;
      case Role::Tracks:
        element_ts_ = "-";
        element_index_ = index;
        slot.object_role = Role::Sample;
        slot.on_end = OnEnd::TrackElement;
        return slot;
      case Role::Sample:
        if (key == "TS") slot.field = &element_ts_;
        return slot;
      case Role::Events:
        slot.object_role = Role::Event;
        slot.on_end = OnEnd::EventElement;
        return slot;
      case Role::Event:
        if (key == "TS") slot.field = &event_ts_;
        if (key == "event") slot.field = &event_text_;
        return slot;
      case Role::None:
      case Role::Capture:
        return slot;
    }
    return slot;
  }

  // Inside a captured object or array: the separator and member name.
  void CaptureLead(Frame& parent) {
    if (parent.values++ > 0) *parent.into += ',';
    if (!parent.array) *parent.into += Json(parent.key).dump() + ':';
  }

  bool Scalar(const Json& value) {
    if (!stack_.empty() && stack_.back().role == Role::Capture) {
      CaptureLead(stack_.back());
      *stack_.back().into += value.dump();
      return true;
    }
    const Slot slot = Resolve();
    if (slot.field != nullptr) *slot.field = FieldText(value);
    End(slot.on_end, /*was_object=*/false);
    return true;
  }

  bool Open(bool array) {
    Frame frame;
    frame.array = array;
    if (!stack_.empty() && stack_.back().role == Role::Capture) {
      CaptureLead(stack_.back());
      frame.role = Role::Capture;
      frame.into = stack_.back().into;
      *frame.into += array ? '[' : '{';
      stack_.push_back(std::move(frame));
      return true;
    }
    const Slot slot = Resolve();
    frame.block = slot.block;
    frame.on_end = slot.on_end;
    if (slot.field != nullptr) {
      // A member the summary prints holds an object or array: shown as its
      // compact JSON text.
      frame.role = Role::Capture;
      frame.into = slot.field;
      *frame.into = array ? "[" : "{";
    } else {
      frame.role = array ? slot.array_role : slot.object_role;
    }
    if (frame.role == Role::Sample) ++samples;
    if (frame.role == Role::Event) event_ts_ = event_text_ = "-";
    stack_.push_back(std::move(frame));
    return true;
  }

  bool Close() {
    const Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.role == Role::Capture) *frame.into += frame.array ? ']' : '}';
    End(frame.on_end, !frame.array);
    return true;
  }

  void End(OnEnd what, bool was_object) {
    switch (what) {
      case OnEnd::Nothing:
        return;
      case OnEnd::TrackElement:
        if (element_index_ == 0) first_ts = element_ts_;
        last_ts = element_ts_;
        return;
      case OnEnd::EventElement:
        if (was_object) {
          *out_ << "  " << EscapeControls(event_ts_) << "  " << EscapeControls(event_text_) << '\n';
        }
        return;
    }
  }

  const bool events_pass_;
  const int event_member_;
  std::ostream* out_;
  std::vector<Frame> stack_;
  std::string element_ts_ = "-";
  std::size_t element_index_ = 0;
  std::string event_ts_ = "-";
  std::string event_text_ = "-";
};

bool Walk(std::string_view json, Json::json_sax_t* reader) {
  return Json::sax_parse(json.data(), json.data() + json.size(), reader);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F, the C1 controls (CSI among them), in UTF-8.
      const auto code = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Describe(const std::string& path, const Problem& problem) {
  return "rptdecode: " + EscapeControls(path) + ": " + problem.message;
}

Problem CheckJsonText(std::string_view json) {
  try {
    Checker checker;
    if (!Walk(json, &checker) && checker.problem.ok()) {
      return {kInvalidJson, "invalid JSON"};
    }
    return checker.problem;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

ReportText ReadReportText(const std::string& path) {
  ReportText result;
  try {
    std::string bytes;
    result.problem = ReadReportBounded(path, &bytes);
    if (!result.problem.ok()) return result;
    // Inflating stops at the cap, so a small crafted file cannot make the
    // decoder hold more than the cap in memory.
    fr::report::DecodeResult decoded = fr::report::DecodeReport(bytes, kMaxTextBytes);
    bytes = std::string();
    if (decoded.code == fr::report::DecodeError::TooLarge) {
      result.problem = {kTextTooLarge,
                        "the decompressed text is larger than any report (the "
                        "limit is " +
                            std::to_string(kMaxTextBytes) + " bytes)"};
      return result;
    }
    if (decoded.code != fr::report::DecodeError::None) {
      result.problem = {ExitFor(decoded.code, decoded.message), decoded.message};
      return result;
    }
    result.problem = CheckJsonText(decoded.json);
    if (result.problem.ok()) result.json = std::move(decoded.json);
  } catch (const std::bad_alloc&) {
    result.problem = kNoMemory;
    result.json = std::string();
  }
  return result;
}

ReportTree ReadReportJson(const std::string& path) {
  ReportTree result;
  ReportText text = ReadReportText(path);
  result.problem = std::move(text.problem);
  if (!result.problem.ok()) return result;
  try {
    // Checked: valid, within kMaxDepth and kMaxValues. Only memory can fail.
    result.json = Json::parse(text.json);
  } catch (const std::bad_alloc&) {
    result.problem = kNoMemory;
  } catch (const Json::exception& e) {
    result.problem = {kInvalidJson, std::string("invalid JSON: ") + e.what()};
  }
  return result;
}

void WritePretty(std::string_view json, std::ostream& out) {
  std::string buffer;
  constexpr std::size_t kFlushAt = std::size_t{1} << 16;
  buffer.reserve(kFlushAt + 256);
  std::size_t depth = 0;
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto new_line = [&](std::size_t level) {
    buffer += '\n';
    buffer.append(2 * level, ' ');
  };
  std::size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (is_blank(c)) {
      ++i;
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      std::size_t next = i + 1;
      while (next < json.size() && is_blank(json[next])) ++next;
      buffer += c;
      if (next < json.size() && json[next] == close) {
        buffer += close;  // an empty object or array stays on its line
        i = next + 1;
      } else {
        new_line(++depth);
        ++i;
      }
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
      new_line(depth);
      buffer += c;
      ++i;
    } else if (c == ',') {
      buffer += ',';
      new_line(depth);
      ++i;
    } else if (c == ':') {
      buffer += ": ";
      ++i;
    } else if (c == '"') {
      std::size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, json.size());
      buffer.append(json.substr(i, end - i));
      i = end;
    } else {
      // A number or a literal: up to the next structural character.
      std::size_t end = i + 1;
      while (end < json.size() && !is_blank(json[end]) &&
             std::string_view(",:[]{}\"").find(json[end]) == std::string_view::npos) {
        ++end;
      }
      buffer.append(json.substr(i, end - i));
      i = end;
    }
    if (buffer.size() >= kFlushAt) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  buffer += '\n';
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

Problem WriteSummary(std::string_view json, std::ostream& out) {
  try {
    SummaryReader values(false, 0, nullptr);
    if (!Walk(json, &values)) return {kInvalidJson, "invalid JSON"};
    const auto field = [&](std::size_t block, std::size_t index) {
      return EscapeControls(values.blocks[block].fields[index]);
    };
    const auto airport = [&](const char* title, std::size_t b) {
      out << title << ": IAS " << field(b, 0) << " kt, HDG " << field(b, 1) << ", QNH "
          << field(b, 2) << " hPa, wind " << field(b, 3) << "/" << field(b, 4) << " kt, OAT "
          << field(b, 5) << " C, fuel " << field(b, 6) << " kg, ZFW " << field(b, 7) << " kg\n";
      out << "  METAR: " << EscapeControls(FirstLine(values.blocks[b].metar)) << '\n';
    };
    const auto sample = [&](const char* title, std::size_t b) {
      out << title << ": TS " << field(b, 0) << ", radio alt " << field(b, 1) << " ft, vario "
          << field(b, 2) << " ft/min, IAS " << field(b, 3) << " kt\n";
    };
    out << "Start: " << field(0, 0) << ", aircraft " << field(0, 1) << ", recorder " << field(0, 2)
        << '\n';
    airport("Take-off", 1);
    sample("Lift-off", 3);
    sample("50 ft", 4);
    sample("Touch-down", 5);
    airport("Landing", 2);
    out << "Above 250 kt below FL100: " << field(6, 0) << " s, highest " << field(6, 1) << " kt\n";
    out << "Track: " << values.samples << " sample(s)";
    if (values.samples > 0) {
      out << ", from TS " << EscapeControls(values.first_ts) << " to TS "
          << EscapeControls(values.last_ts);
    }
    out << '\n';
    out << "Events:\n";
    if (values.event_members > 0) {
      SummaryReader events(true, values.event_members, &out);
      if (!Walk(json, &events)) return {kInvalidJson, "invalid JSON"};
    }
    return {};
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

}  // namespace fr::flightview
