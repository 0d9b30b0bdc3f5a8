// rptdecode: reads a report file (.rpt) and prints its JSON text, writes its
// page, its GPX / KML / CSV, a folder's logbook, or shows a flight in the
// browser. The work is in flightview (rptdecode_command.cpp).
#include <iostream>
#include <new>

#include "flightview/arguments.h"
#include "flightview/open.h"
#include "flightview/report_reader.h"
#include "flightview/rptdecode_command.h"

int main(int argc, char** argv) {
  using namespace fr::flightview;
  try {
    CommandSystem system;
    system.out = &std::cout;
    system.err = &std::cerr;
    system.browser = &SystemBrowser();
    system.cacheFolder = PageCacheFolder();
    system.desktop = true;
    return RunRptdecode(CommandLineUtf8(argc, argv), system);
  } catch (const std::bad_alloc&) {
    std::cerr << "rptdecode: out of memory\n";
    return kOutOfMemory;
  } catch (const std::exception& e) {
    std::cerr << "rptdecode: " << e.what() << '\n';
    return kUsage;
  }
}
