// Elements of a window's document reached from native code by id: whether one exists,
// setting its style, taking it out of the document. Main thread.
#ifndef PLATFORM_ENGINE_ELEMENT_ACCESS_H_
#define PLATFORM_ENGINE_ELEMENT_ACCESS_H_

#include <chrono>
#include <string>
#include <string_view>

namespace sciter {

class window;

// Asks the page and waits (serving the main loop) for the answer; false on timeout or
// without a document.
bool element_exists(window* w, std::string_view id, std::chrono::milliseconds timeout);
// The element's inline style property (for example "width" to "120px"). Does not wait.
void set_element_style(window* w,
                       std::string_view id,
                       std::string_view property,
                       std::string_view value);
// Removes the element from the document when it is there. Does not wait.
void remove_element(window* w, std::string_view id);

}  // namespace sciter

#endif  // PLATFORM_ENGINE_ELEMENT_ACCESS_H_
