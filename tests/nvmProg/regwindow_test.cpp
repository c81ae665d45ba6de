// The register window on the simulated board: mapping at the BAR, failures
// that leave nothing half open, and access without a window.
#include <gtest/gtest.h>

#include <string>

#include "PciEeprom.h"
#include "PciEepromRegs.h"
#include "board.h"

namespace {

// Maps and unmaps the register window on the simulated board, checking the record's fields, the
// printed reports and the board's log of device calls. This helper runs one such step and returns
// its output, flushing stdio first so that buffered text is not lost from the capture. A
// successful map must be undone by unmapRegisters, while a failed one must already have left the
// record without window or descriptor.
std::string captured(void (*fn)(NicRecord &), NicRecord &rec) {
  testing::internal::CaptureStdout();
  fn(rec);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(RegisterWindow, WithoutWindowReadsAllOnesAndDropsWrites) {
  NicRecord rec;
  // A cleared record has no window, so both accesses below take the failure path.
  clearRecord(rec);
  testing::internal::CaptureStdout();
  uint32_t v = readReg(rec, reg::EECD);
  int w = writeReg(rec, reg::EECD, 1);
  std::fflush(stdout);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error reading memory.  Is the driver loaded?  rmmod the driver and try again\nError writing memory\n");
}

TEST(RegisterWindow, MapsWholeBarAbove4GiB) {
  testing_board::Board board;
  board.clearLog();
  NicRecord rec;
  clearRecord(rec);
  // This address needs more than 32 bits. Cut to 32 bits it would be 0x20000000, and the offset in
  // the log at the end would differ.
  rec.barBase = 0x120000000ULL;
  EXPECT_EQ(captured(mapRegisters, rec), "");
  ASSERT_EQ(rec.mapped, 1u);
  EXPECT_GE(rec.memFd, 0);
  EXPECT_EQ(writeReg(rec, 0x100, 0xA5A5A5A5), 0);
  EXPECT_EQ(readReg(rec, 0x100), 0xA5A5A5A5u);
  EXPECT_EQ(captured(unmapRegisters, rec), "");
  EXPECT_EQ(rec.mapped, 0u);
  EXPECT_EQ(rec.regs, nullptr);
  EXPECT_EQ(rec.memFd, -1);
  EXPECT_EQ(board.log(), (std::vector<std::string>{"/dev/mem mmap offset 0x120000000 len 0x20000"}));
}

struct MapFailure {
  const char *fault;  // null: /dev/mem absent
  std::string report;
};

class MapFailures : public testing::TestWithParam<MapFailure> {};

TEST_P(MapFailures, ReportAndLeaveNoWindowNorDescriptor) {
  testing_board::Board board;
  // A null fault takes the device node away, while the other cases make its open or mmap fail.
  if (GetParam().fault)
    board.fault(GetParam().fault);
  else
    board.remove("/dev/mem");
  NicRecord rec;
  clearRecord(rec);
  rec.barBase = 0xf7e00000;
  std::string out = captured(mapRegisters, rec);
  // The source line number follows this prefix and may change, so the rest of the report is
  // searched for separately.
  EXPECT_EQ(out.substr(0, 14), "Error at line ");
  EXPECT_NE(out.find(GetParam().report), std::string::npos) << out;
  EXPECT_EQ(rec.mapped, 0u);
  EXPECT_EQ(rec.regs, nullptr);
  // In the mmap case the open has already succeeded, so the descriptor has to be closed again on
  // the way out.
  EXPECT_EQ(rec.memFd, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MapFailures,
    testing::Values(MapFailure{nullptr, " in file nvmProg/PciEeprom (errno: 2, description:  No such file or directory)\n"},
                    MapFailure{"/dev/mem open EACCES", ", file nvmProg/PciEeprom (13) [Permission denied]\n"},
                    MapFailure{"/dev/mem mmap ENOMEM", ", file nvmProg/PciEeprom (12) [Cannot allocate memory]\n"}));

}  // namespace
