#include "application.h"

int main(int argc, char** argv) {
  return fr::app::RunApplication(argc, argv);
}
