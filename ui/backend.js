// The main window's wrapper of the native `frame` object: exactly the calls
// the scripts make, with what each forwards.
export class Backend {
  constructor(frame) {
    this.frame = frame;
  }

  get_id() { return this.frame.get_id(); }
  get_password() { return this.frame.get_password(); }
  start(id) { return this.frame.start(id); }
  connect(id, password) { return this.frame.start(id, password); }
  stop(id) { return this.frame.stop(id); }
  // The caller, when given, names the request answered: the native side answers no other.
  acceptConnect(id, value, caller) {
    return caller === undefined ? this.frame.acceptConnect(id, value) :
        this.frame.acceptConnect(id, value, caller);
  }
  rejectConnect(id, reason, caller) {
    return caller === undefined ? this.frame.rejectConnect(id, reason) :
        this.frame.rejectConnect(id, reason, caller);
  }
  // The native side places the window itself; the numbers are not passed on.
  createVideoWindow(x, y, w, h, id) { return this.frame.createVideoWindow(0, 0, 0, 0, id); }
  destoryVideoWindow(id) { return this.frame.destoryVideoWindow(id); }
  hangup(id, action) { return this.frame.hangup(id, action); }
  startSearch(interval) { return this.frame.startSearch(interval); }
  stopSearch() { return this.frame.stopSearch(); }
  isScreenRecordingAuthorized() { return this.frame.isScreenRecordingAuthorized(); }
  isForAccessibilityAccess() { return this.frame.isForAccessibilityAccess(); }
  isDarkMode() { return this.frame.isDarkMode(); }
  sendClipboardData(type, bytes) { return this.frame.sendClipboardData(type, bytes); }
}
