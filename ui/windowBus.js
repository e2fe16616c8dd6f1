// The global events between the program's windows, as the call logic uses them.
export function windowBus() {
  return {
    post: (name, data) => Window.post(name, data),
    send: (name, data) => Window.send(name, data),
    on: (name, handler) =>
      document.addEventListener(name, (e) => handler(e.detail !== undefined ? e.detail : e.data)),
  };
}
