// Builds without the recording loop: the window runs alone.
#include "recorder_worker.h"

namespace fr::app {

std::unique_ptr<Worker> CreateRecorderWorker() {
  return nullptr;
}

}  // namespace fr::app
