// Real pointer input into a window's page (XTest on the test's X server), given when the
// page takes it: the page itself says which element is under the pointer and which one a
// click reached, so a test never acts on a window still being mapped, placed or laid out.
#ifndef TESTS_PLATFORM_PAGE_POINTER_H_
#define TESTS_PLATFORM_PAGE_POINTER_H_

#include <chrono>
#include <string>

#include "platform/engine/sciter_window.h"

typedef struct _XDisplay Display;

namespace quorvale::testing {

// The script value of `expression` in the window's document as text ("" when it throws
// or the window is gone).
std::string EvalText(sciter::window& window, const std::string& expression);

// The centre of the element that `selector` finds, in screen coordinates: the page's
// layout now, placed where the window and its view are now.
bool ElementCentre(sciter::window& window, const std::string& selector, int* x, int* y);

// A shown window whose document address ends with `document` (a window that a
// document opened, found through the engine's hosts), or null.
// Held by reference, so that a window closing meanwhile is never used after it went.
sciter::om::hasset<sciter::window> FindWindow(const std::string& document);

// Moves the pointer over the element and waits (serving the main loop) until the page has
// it under the pointer. While it has not, the element's place is read again and the
// pointer moved again. False when `limit` passed first.
bool PointAt(Display* display,
             sciter::window& window,
             const std::string& selector,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

// PointAt, then the first button down and up there; true once the page saw the click land
// on the element (or the window went with it, or the element is a disabled control, which
// no click reaches). The limits are failure bounds.
bool ClickAt(Display* display,
             sciter::window& window,
             const std::string& selector,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quorvale::testing

#endif  // TESTS_PLATFORM_PAGE_POINTER_H_
