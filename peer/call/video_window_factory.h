// The one place where a controlling peer's video window is made: the engine window of
// remote/ around the peer, reached by the call protocol as a CallVideoWindow.
#ifndef PEER_CALL_VIDEO_WINDOW_FACTORY_H_
#define PEER_CALL_VIDEO_WINDOW_FACTORY_H_

#include <chrono>
#include <string>

#include "api/scoped_refptr.h"
#include "peer/call/call_peer.h"

class peer_object;

// Main thread. A window for `peer` with the frame rectangle from (x, y) to (x + width,
// y + height), its document loaded, shown and started for the peer's id; null when none
// can be made (no display, or the document did not load in time), and the peer's call is
// then ended as the window's close would end it. The spare window is used when there is
// one.
rtc::scoped_refptr<CallVideoWindow> CreateVideoWindowFor(peer_object& peer,
                                                         int x,
                                                         int y,
                                                         int width,
                                                         int height);

namespace quorvale {
class VideoWindowHost;
class VideoWindowSpare;
}  // namespace quorvale
// The document a video window loads now: the built-in one, <home>/ui.zip's, or the one
// set for testing.
std::string VideoWindowDocument();
// The windows' spare, made ahead of the calls (the shell's while its main window is
// open); null: none. Main thread; the spare outlives its setting.
void SetVideoWindowSpare(quorvale::VideoWindowSpare* spare);
// The engine window behind a window this factory made, else null. Main thread.
quorvale::VideoWindowHost* VideoWindowHostOf(CallVideoWindow* window);

// The document the windows load; empty: the built-in one, or <home>/ui.zip's when it
// exists. Tests point it at the source tree.
void SetVideoWindowDocumentForTesting(std::string address);
// How long a window's document may take to load (kVideoWindowLoadTimeout unless set).
inline constexpr std::chrono::milliseconds kVideoWindowLoadTimeout{20000};
void SetVideoWindowLoadTimeout(std::chrono::milliseconds timeout);

#endif  // PEER_CALL_VIDEO_WINDOW_FACTORY_H_
