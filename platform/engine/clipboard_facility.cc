/*
 * Keeps a snapshot of the CLIPBOARD selection and serves this program's writes to it. A State is
 * shared three ways: the facility holds it strongly, the owner-change handler holds it through a
 * heap weak_ptr, and each in-flight Refresh holds it strongly. A refresh is a chain of GTK async
 * requests: targets, then PNG bytes or another image format, then text, and Finish last. Finish
 * publishes its result only if no write happened since the refresh began, and starts one more
 * refresh if the owner changed meanwhile. read answers from the snapshot with its serial, while
 * writes publish what they wrote at once.
 */
#include "platform/engine/clipboard_facility.h"

#include <gtk/gtk.h>
#include <lodepng.h>

#include <cstring>
#include <utility>

#include "rtc_base/logging.h"

namespace sciter {

// Equality compares every field, so Publish bumps the serial only on a real change. image_length
// holds the picture's size even when the bytes were too large to keep.
struct Snapshot {
  std::optional<std::string> text;
  std::optional<std::vector<uint8_t>> image;
  size_t image_length = 0;
  bool operator==(const Snapshot&) const = default;
};

struct ClipboardFacility::State {
  GtkClipboard* clipboard = nullptr;
  gulong owner_change = 0;
  Snapshot snapshot;
  // Starts at 1 and rises by one for each distinct snapshot; read compares it to the caller's
  // known value.
  int serial = 1;
  bool refreshing = false;
  bool again = false;     // the owner changed while a refresh ran
  bool gone = false;      // the facility was destroyed
  int writes = 0;         // this program's writes; a refresh begun before one is stale
  bool notified = false;  // the display reports owner changes

  // writes is raised before publishing. A refresh begun earlier then fails the count check in
  // Finish and is rerun, so it cannot overwrite what was just written.
  void Wrote(Snapshot s) {
    ++writes;
    Publish(std::move(s));
  }
  // Example: a refresh that finds the same text as before yields an equal Snapshot, and the serial
  // does not move.
  void Publish(Snapshot s) {
    if (s == snapshot)
      return;
    snapshot = std::move(s);
    ++serial;
  }
};

namespace {

using State = ClipboardFacility::State;

constexpr char kPngTarget[] = "image/png";
constexpr char kHtmlTarget[] = "text/html";

// One refresh: targets, then the picture, then the text.
struct Refresh {
  // The strong reference keeps State alive while GTK holds the raw Refresh pointer, even after the
  // facility is destroyed.
  std::shared_ptr<State> state;
  // The value of State::writes when the refresh began.
  int writes = 0;
  Snapshot result;
  bool want_png = false;
  bool want_image = false;
  bool want_text = false;
};

void StartRefresh(const std::shared_ptr<State>& state);
void RequestText(Refresh* r);

// The Refresh was allocated in StartRefresh, and this is where every chain deletes it; its fields
// are moved out first. Example: a refresh starts at writes 3, and writeText then makes it 4. Since
// 3 is not 4, the result is dropped, again is set, and a new refresh starts. refreshing is cleared
// before that, so StartRefresh can proceed.
void Finish(Refresh* r) {
  std::shared_ptr<State> state = std::move(r->state);
  Snapshot result = std::move(r->result);
  int r_writes = r->writes;
  delete r;
  state->refreshing = false;
  if (state->gone)
    return;
  if (r_writes == state->writes)
    state->Publish(std::move(result));
  else
    state->again = true;
  if (state->again) {
    state->again = false;
    StartRefresh(state);
  }
}

void OnText(GtkClipboard*, const gchar* text, gpointer data) {
  auto* r = static_cast<Refresh*>(data);
  if (text) {
    size_t n = strlen(text);
    // Text over kMaxTextBytes is dropped, so text stays nullopt, exactly as when there is no text.
    if (n <= ClipboardFacility::kMaxTextBytes)
      r->result.text = std::string(text, n);
  }
  Finish(r);
}

void RequestText(Refresh* r) {
  // Once the facility is gone, no further request is made and the chain ends.
  if (r->want_text && !r->state->gone) {
    gtk_clipboard_request_text(r->state->clipboard, OnText, r);
    return;
  }
  Finish(r);
}

void TakeImage(Refresh* r, std::vector<uint8_t> bytes) {
  // Example: a 9 MiB PNG gives an image_length of 9437184 and no image bytes.
  r->result.image_length = bytes.size();
  if (bytes.size() <= ClipboardFacility::kMaxImageBytes)
    r->result.image = std::move(bytes);
}

void OnPng(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto* r = static_cast<Refresh*>(user);
  const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
  // A length of -1 marks missing data; only positive lengths are taken.
  gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (bytes && length > 0)
    TakeImage(r, std::vector<uint8_t>(bytes, bytes + length));
  RequestText(r);
}

void OnImage(GtkClipboard*, GdkPixbuf* pixbuf, gpointer user) {
  auto* r = static_cast<Refresh*>(user);
  if (pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    // Any other image format is re-encoded as PNG, so a stored image is always PNG bytes.
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
      TakeImage(r, std::vector<uint8_t>(buffer, buffer + size));
      g_free(buffer);
    }
  }
  RequestText(r);
}

void OnTargets(GtkClipboard*, GdkAtom* atoms, gint n, gpointer user) {
  auto* r = static_cast<Refresh*>(user);
  // When the owner offers no targets, the chain ends with an empty result, and publishing it
  // clears the snapshot.
  if (r->state->gone || !atoms || n <= 0) {
    Finish(r);
    return;
  }
  GdkAtom png = gdk_atom_intern_static_string(kPngTarget);
  for (gint i = 0; i < n; ++i) {
    if (atoms[i] == png)
      r->want_png = true;
  }
  // image/png is preferred because its bytes are taken unchanged; other formats are fetched
  // through a pixbuf only when no PNG is offered.
  r->want_image = !r->want_png && gtk_targets_include_image(atoms, n, FALSE);
  r->want_text = gtk_targets_include_text(atoms, n);
  if (r->want_png)
    gtk_clipboard_request_contents(r->state->clipboard, png, OnPng, r);
  else if (r->want_image)
    gtk_clipboard_request_image(r->state->clipboard, OnImage, r);
  else
    RequestText(r);
}

void StartRefresh(const std::shared_ptr<State>& state) {
  if (state->gone)
    return;
  // Only one refresh runs at a time. Changes during a refresh set again, and however many arrive,
  // Finish starts just one follow-up.
  if (state->refreshing) {
    state->again = true;
    return;
  }
  state->refreshing = true;
  // The write count is recorded now; Finish compares it with the count at the end.
  gtk_clipboard_request_targets(state->clipboard, OnTargets, new Refresh{state, state->writes});
}

void OnOwnerChange(GtkClipboard*, GdkEvent*, gpointer user) {
  // The facility disconnects before its state goes; refreshes hold their own reference.
  auto* holder = static_cast<std::weak_ptr<State>*>(user);
  if (std::shared_ptr<State> state = holder->lock())
    StartRefresh(state);
}

// The closure's destroy notify, which frees the heap weak_ptr when the handler is disconnected.
void DeleteHolder(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<State>*>(data);
}

struct Served {
  std::vector<uint8_t> bytes;
};

// GTK calls this for each paste request; the stored bytes are handed over in 8-bit format under
// the requested target.
void GetServed(GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
  auto* served = static_cast<Served*>(user);
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, served->bytes.data(),
                         static_cast<gint>(served->bytes.size()));
}

// GTK calls this when the clipboard data is replaced or cleared; it frees the Served bytes.
void ClearServed(GtkClipboard*, gpointer user) {
  delete static_cast<Served*>(user);
}

// Offers `bytes` under one target; the clipboard owns them until it is cleared.
bool Serve(GtkClipboard* clipboard, const char* target, std::vector<uint8_t> bytes) {
  // The const_cast only fits GtkTargetEntry's non-const field; the target string is not written.
  GtkTargetEntry entry{const_cast<gchar*>(target), 0, 0};
  auto* served = new Served{std::move(bytes)};
  // When ownership cannot be taken, the bytes are freed here and false is returned.
  if (!gtk_clipboard_set_with_data(clipboard, &entry, 1, GetServed, ClearServed, served)) {
    delete served;
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReencodePicture(const std::vector<uint8_t>& bytes,
                                                    int64_t max_pixels) {
  if (bytes.empty())
    return std::nullopt;
  // The whole picture must decode, checksums included: a truncated one would leave rows
  // that nothing wrote. The size is known before anything is allocated.
  unsigned width = 0, height = 0;
  lodepng::State inspect;
  // lodepng_inspect reads only the header, so the size is checked before decode allocates. The
  // product is taken in int64_t. Example: 10000×10000 gives 100000000 pixels, above 5120×2880 =
  // 14745600, and is refused.
  if (lodepng_inspect(&width, &height, &inspect, bytes.data(), bytes.size()) != 0 || width == 0 ||
      height == 0 || int64_t{width} * height > max_pixels)
    return std::nullopt;
  std::vector<unsigned char> rgba;
  // Decodes to 8-bit RGBA, 4 bytes per pixel, which matches the pixbuf's row stride below.
  if (lodepng::decode(rgba, width, height, bytes) != 0)
    return std::nullopt;
  // The pixbuf wraps rgba without copying it and has no destroy function; it is unreffed before
  // rgba goes out of scope.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(width), static_cast<int>(height),
                                               static_cast<int>(width) * 4, nullptr, nullptr);
  if (!pixbuf)
    return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  gchar* buffer = nullptr;
  gsize size = 0;
  // If encoding fails, out stays empty and nullopt is returned.
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    out.emplace(buffer, buffer + size);
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  return out;
}

ClipboardFacility::ClipboardFacility() : state_(std::make_shared<State>()) {}

// gone is set first, so in-flight refreshes stop at their next callback. Disconnecting the handler
// also frees its weak_ptr through DeleteHolder.
ClipboardFacility::~ClipboardFacility() {
  state_->gone = true;
  if (state_->clipboard && state_->owner_change)
    g_signal_handler_disconnect(state_->clipboard, state_->owner_change);
}

const om::passport_t* ClipboardFacility::asset_get_passport() const {
  // Built on the first call and shared by every instance; it is never freed.
  static const om::passport_t* passport =
      new om::passport_t(om::passport_builder<ClipboardFacility>("Clipboard")
                             .method("read", &ClipboardFacility::read)
                             .method("writeText", &ClipboardFacility::writeText)
                             .method("writeHtml", &ClipboardFacility::writeHtml)
                             .method("writeImage", &ClipboardFacility::writeImage)
                             .build());
  return passport;
}

namespace {

// The clipboard, once GTK has a display; its owner changes start refreshes.
GtkClipboard* Attach(const std::shared_ptr<State>& state) {
  // Attach runs lazily on first use, once GTK has a default display; later calls return the same
  // clipboard.
  if (state->clipboard)
    return state->clipboard;
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    return nullptr;
  state->clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  // Without owner-change events, read has to start a refresh itself.
  state->notified = gdk_display_supports_selection_notification(display);
  state->owner_change =
      g_signal_connect_data(state->clipboard, "owner-change", G_CALLBACK(OnOwnerChange),
                            new std::weak_ptr<State>(state), DeleteHolder, GConnectFlags(0));
  // The first refresh fills the snapshot that was empty until now.
  StartRefresh(state);
  return state->clipboard;
}

}  // namespace

value ClipboardFacility::read(value known) {
  if (!Attach(state_))
    return value::make_error("Clipboard: no display");
  State& s = *state_;
  // Each refresh moves the whole content; the owner-change events say when one is
  // due. Only a display without them is asked at every read.
  if (!s.notified)
    StartRefresh(state_);
  // Example: a caller passing 5 while the serial is 5 gets {serial: 5, unchanged: true}, and no
  // content is copied.
  if (known.is_int() && known.to_int() == s.serial)
    return value::make_map({{"serial", value(s.serial)}, {"unchanged", value(true)}});
  value::map_type m;
  m.emplace_back("serial", value(s.serial));
  m.emplace_back("text", s.snapshot.text ? value(*s.snapshot.text) : value());
  m.emplace_back("image", s.snapshot.image ? value::make_bytes(*s.snapshot.image) : value());
  m.emplace_back("imageLength", value(static_cast<int>(s.snapshot.image_length)));
  return value::make_map(std::move(m));
}

value ClipboardFacility::writeText(value text) {
  if (!Attach(state_))
    return value::make_error("Clipboard: no display");
  if (!text.is_string() || text.get_chars().size() > kMaxTextBytes)
    return value::make_error("Clipboard: bad text");
  const std::string& t = text.get_chars();
  // The snapshot records the text at once, before any refresh confirms it.
  gtk_clipboard_set_text(state_->clipboard, t.data(), static_cast<gint>(t.size()));
  Snapshot s;
  s.text = t;
  state_->Wrote(std::move(s));
  return value(true);
}

value ClipboardFacility::writeHtml(value html) {
  if (!Attach(state_))
    return value::make_error("Clipboard: no display");
  if (!html.is_string() || html.get_chars().size() > kMaxTextBytes)
    return value::make_error("Clipboard: bad html");
  const std::string& h = html.get_chars();
  if (!Serve(state_->clipboard, kHtmlTarget, std::vector<uint8_t>(h.begin(), h.end())))
    return value::make_error("Clipboard: cannot own the clipboard");
  // HTML is offered only as text/html, so the published snapshot holds neither text nor picture.
  state_->Wrote(Snapshot{});
  return value(true);
}

value ClipboardFacility::writeImage(value png) {
  if (!Attach(state_))
    return value::make_error("Clipboard: no display");
  if (!png.is_bytes() || png.get_bytes().size() > kMaxImageBytes)
    return value::make_error("Clipboard: bad picture");
  // The byte size was checked above; ReencodePicture also bounds the pixel count.
  std::optional<std::vector<uint8_t>> served = ReencodePicture(png.get_bytes(), kMaxImagePixels);
  if (!served) {
    RTC_LOG(LS_WARNING) << "ClipboardFacility::writeImage, not a picture, size="
                        << png.get_bytes().size();
    return value::make_error("Clipboard: not a picture");
  }
  // Serve receives a copy, and the remaining bytes go to the snapshot and to the return value.
  if (!Serve(state_->clipboard, kPngTarget, *served))
    return value::make_error("Clipboard: cannot own the clipboard");
  Snapshot s;
  s.image_length = served->size();
  s.image = *served;
  state_->Wrote(std::move(s));
  return value::make_bytes(std::move(*served));
}

}  // namespace sciter
