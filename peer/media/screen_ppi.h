// The screen's horizontal pixels per inch.
#ifndef PEER_MEDIA_SCREEN_PPI_H_
#define PEER_MEDIA_SCREEN_PPI_H_

namespace quorvale {

// From the default X screen's size in pixels and millimetres; 96 when there is no display
// or it reports no physical size. Any thread.
int GetScreenPpi();

}  // namespace quorvale

#endif  // PEER_MEDIA_SCREEN_PPI_H_
