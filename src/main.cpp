// Entry point: the application module brings the process up in its fixed order and runs the
// user-interface loop until the program quits.

#include "app/startup.h"

int main(int argc, char** argv) {
  return app::startup::run(argc, argv);
}
