// The application's delegate and view controller. X11 has neither a dock nor
// nibs: they are plain objects that keep the shape start-up gives them.
#ifndef SHELL_APP_DELEGATE_H_
#define SHELL_APP_DELEGATE_H_

#include <string>
#include <vector>

namespace quorvale {

struct MenuItem {
  std::string title;
  std::string key_equivalent;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

class AppDelegate {
 public:
  void applicationDidFinishLaunching() {}
  void applicationWillTerminate() {}
  bool applicationSupportsSecureRestorableState() const { return true; }
  // "DocTile Menu" with one item "Hello" (key "k"), whose action does nothing.
  Menu applicationDockMenu() const { return {"DocTile Menu", {{"Hello", "k"}}}; }
  void hello() {}
};

class ViewController {
 public:
  void viewDidLoad() {}
  void setRepresentedObject(void*) {}
};

}  // namespace quorvale

#endif  // SHELL_APP_DELEGATE_H_
