// The Windows atomic write against what only Windows does: a file another
// program holds open without sharing cannot be replaced.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "report/atomic_file.h"
#include "report/wide_text.h"
#include "seam_test_support.h"

namespace fr::report {
namespace {

TEST(AtomicWriteWin32, AReportHeldOpenByAnotherProgramIsLeftAsItWas) {
  const testing::TempFolder tmp;
  const std::string folder =
      testing::PathText(tmp.path()) + "\\\xc3\x89lodie\\Vols \xe2\x9c\x88";  // Élodie, Vols ✈
  ASSERT_EQ(CreateFolders(folder), "");
  const std::string path = folder + "\\20240105090703.rpt";
  ASSERT_TRUE(WriteFileAtomically(path, "the old report").ok());

  // Another program (a viewer, a virus scanner) has the report open and
  // shares nothing.
  const HANDLE held = CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  const WriteResult r = WriteFileAtomically(path, "the new report");
  CloseHandle(held);
  EXPECT_EQ(r.code, WriteError::Rename) << r.message;
  EXPECT_NE(r.message.find(path), std::string::npos) << r.message;

  EXPECT_EQ(testing::ReadFile(testing::Utf8Path(path)), "the old report");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(testing::Utf8Path(folder))) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // no temporary file left

  // Released, the same write goes through.
  ASSERT_TRUE(WriteFileAtomically(path, "the new report").ok());
  EXPECT_EQ(testing::ReadFile(testing::Utf8Path(path)), "the new report");
}

TEST(WideText, RoundTripsThePilotsFolderName) {
  const std::string utf8 = "C:\\Users\\\xc3\x89lodie\\Documents\\Vols \xe2\x9c\x88";
  const std::wstring wide = WidenUtf8(utf8);
  EXPECT_EQ(wide, L"C:\\Users\\\u00c9lodie\\Documents\\Vols \u2708");
  EXPECT_EQ(NarrowUtf16(wide), utf8);
}

}  // namespace
}  // namespace fr::report
