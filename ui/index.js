// The main window's script: the own id and access password, and the four
// texts that the device information sends to peers.
import * as env from '@env';

const frame = Window.this.frame;

// formatId: "123456789" -> "123 456 789".
export function formatId(id) {
  const m = /^(\d{3})(\d{3})(\d{2,4})(\d*)/.exec(id);
  if (!m || id.length < 8)
    return id;
  return `${m[1]} ${m[2]} ${m[3]}${m[4]}`;
}

frame.userName = env.userName();
frame.machineName = env.machineName();
frame.domainName = env.domainName();
frame.language = env.language();

const selfId = await frame.get_id();
document.getElementById('self-id').textContent = selfId ? formatId(selfId) : '无';
const password = await frame.get_password();
document.getElementById('password').textContent = password;
