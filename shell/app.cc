#include "shell/app.h"

namespace quorvale {

App& App::Shared() {
  static App* app = new App();
  return *app;
}

int PrepareInput() {
  return -1;
}

}  // namespace quorvale
