// Runs in the web process: maps the shared frame rings that the UI process
// sends and hands each frame to the page as a JS-owned array.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <map>

namespace {

// Each ring has three slots of slot_size bytes laid end to end, so a frame starts at slot *
// slot_size and the mapping spans 3 * slot_size bytes.
constexpr int kSlots = 3;
constexpr int kColorSpaceRgb32 = 8;  // B, G, R, A: swapped to the page's R, G, B, A

// The main frame's script context. The call is deprecated with no successor
// for a page's own frame; it is what the rest of the 4.1 API offers.
JSCContext* MainContext(WebKitWebPage* page) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  // The returned context carries a reference that each caller drops with g_object_unref.
  return webkit_frame_get_js_context(frame);
}

// One stream's mapping and the frame size it was started with; a null map means frames for that
// node are refused.
struct Ring {
  uint8_t* map = nullptr;
  size_t slot_size = 0;
  int width = 0, height = 0, color_space = 0;
};

// Keyed by the node id the UI process sends; owned by the page's object data and freed with the
// page.
struct PageRings {
  std::map<int64_t, Ring> rings;
};

void Unmap(Ring& r) {
  if (r.map)
    munmap(r.map, r.slot_size * kSlots);
  r.map = nullptr;
}

// Calls __quorvale.video.<method>(node, w, h[, data]) in the page.
void CallPage(WebKitWebPage* page, const char* method, int64_t node, int w, int h, JSCValue* data) {
  JSCContext* ctx = MainContext(page);
  JSCValue* q = jsc_context_get_value(ctx, "__quorvale");
  if (jsc_value_is_object(q)) {
    JSCValue* video = jsc_value_object_get_property(q, "video");
    if (jsc_value_is_object(video)) {
      JSCValue* r;
      if (data) {
        // The node id goes as a double because page numbers are doubles; ids stay exact up to
        // 2^53.
        r = jsc_value_object_invoke_method(video, method, G_TYPE_DOUBLE, static_cast<double>(node),
                                           G_TYPE_INT, w, G_TYPE_INT, h, JSC_TYPE_VALUE, data,
                                           G_TYPE_NONE);
      } else {
        r = jsc_value_object_invoke_method(video, method, G_TYPE_DOUBLE, static_cast<double>(node),
                                           G_TYPE_INT, w, G_TYPE_INT, h, G_TYPE_NONE);
      }
      if (r)
        g_object_unref(r);
      // A throwing page handler leaves an exception on the context; it is logged and cleared so a
      // later call in the same context does not see it.
      if (JSCException* e = jsc_context_get_exception(ctx)) {
        g_warning("video.%s: %s", method, jsc_exception_get_message(e));
        jsc_context_clear_exception(ctx);
      }
    }
    g_object_unref(video);
  }
  g_object_unref(q);
  g_object_unref(ctx);
}

void OnStart(WebKitWebPage* page, PageRings* rings, WebKitUserMessage* message) {
  gint64 node;
  gint w, h, cs, index;
  guint64 slot_size;
  g_variant_get(webkit_user_message_get_parameters(message), "(xiiith)", &node, &w, &h, &cs,
                &slot_size, &index);
  // operator[] makes the entry if it is new, and any earlier mapping is dropped first, so a failed
  // restart leaves the node with no map and its frames are ignored.
  Ring& ring = rings->rings[node];
  Unmap(ring);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  // Every slot must hold a full frame at four bytes a pixel: 640 by 480 needs a slot_size of at
  // least 1228800.
  if (!fds || w <= 0 || h <= 0 || slot_size < static_cast<guint64>(w) * h * 4)
    return;
  GError* error = nullptr;
  int fd = g_unix_fd_list_get(fds, index, &error);
  if (fd < 0) {
    g_warning("video.start: %s", error->message);
    g_error_free(error);
    return;
  }
  void* map = mmap(nullptr, slot_size * kSlots, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed, so the descriptor is not kept.
  close(fd);
  if (map == MAP_FAILED)
    return;
  ring.map = static_cast<uint8_t*>(map);
  ring.slot_size = slot_size;
  ring.width = w;
  ring.height = h;
  ring.color_space = cs;
  CallPage(page, "start", node, w, h, nullptr);
}

void OnFrame(WebKitWebPage* page, PageRings* rings, WebKitUserMessage* message) {
  gint64 node;
  gint slot, w, h;
  g_variant_get(webkit_user_message_get_parameters(message), "(xiii)", &node, &slot, &w, &h);
  // Frames whose size differs from the one given at start are dropped, since the copy below reads
  // width * height * 4 bytes from the slot.
  auto it = rings->rings.find(node);
  if (it == rings->rings.end() || !it->second.map || slot < 0 || slot >= kSlots ||
      w != it->second.width || h != it->second.height)
    return;
  const Ring& ring = it->second;
  const size_t size = static_cast<size_t>(w) * h * 4;
  JSCContext* ctx = MainContext(page);
  // A buffer over the shared mapping would outlive it in the page: copy.
  JSCValue* array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8_CLAMPED, size);
  gsize length = 0;
  auto* dest = static_cast<uint8_t*>(jsc_value_typed_array_get_data(array, &length));
  const uint8_t* src = ring.map + ring.slot_size * slot;
  if (dest && length == size) {
    // Example for colour space 8: source bytes 10, 20, 30, 255 (B, G, R, A) become 30, 20, 10, 255
    // in the page's array; other colour spaces are copied as they are.
    if (ring.color_space == kColorSpaceRgb32) {
      for (size_t i = 0; i < size; i += 4) {
        dest[i] = src[i + 2];
        dest[i + 1] = src[i + 1];
        dest[i + 2] = src[i];
        dest[i + 3] = src[i + 3];
      }
    } else {
      memcpy(dest, src, size);
    }
    CallPage(page, "frame", node, w, h, array);
  }
  // Both references taken here are dropped whether or not the page was called.
  g_object_unref(array);
  g_object_unref(ctx);
}

// Returns TRUE for the three messages it handles, each checked for its exact GVariant type before
// g_variant_get reads it; anything else returns FALSE so other handlers may take it.
gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  auto* rings = static_cast<PageRings*>(data);
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, "video.start") == 0 && params &&
      g_variant_is_of_type(params, G_VARIANT_TYPE("(xiiith)"))) {
    OnStart(page, rings, message);
  } else if (g_strcmp0(name, "video.frame") == 0 && params &&
             g_variant_is_of_type(params, G_VARIANT_TYPE("(xiii)"))) {
    OnFrame(page, rings, message);
    // The ack: the next frame may come.
    webkit_user_message_send_reply(message, webkit_user_message_new("video.ack", nullptr));
  } else if (g_strcmp0(name, "video.stop") == 0 && params &&
             g_variant_is_of_type(params, G_VARIANT_TYPE("(x)"))) {
    gint64 node;
    g_variant_get(params, "(x)", &node);
    auto it = rings->rings.find(node);
    if (it != rings->rings.end()) {
      Unmap(it->second);
      rings->rings.erase(it);
    }
    // The page is told to stop even for a node with no ring, with a zero size.
    CallPage(page, "stop", node, 0, 0, nullptr);
  } else {
    return FALSE;
  }
  return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* rings = new PageRings();
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), rings);
  // The rings live as long as the page object: the destroy notify unmaps every ring left and frees
  // the table.
  g_object_set_data_full(G_OBJECT(page), "quorvale-rings", rings, [](gpointer p) {
    auto* r = static_cast<PageRings*>(p);
    for (auto& [node, ring] : r->rings)
      Unmap(ring);
    delete r;
  });
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // WebKit calls this exported entry when it loads the extension into a web process; each page it
  // creates then gets its own ring table.
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
