// The LAN device pane: the hosts that the LAN search found, fed by the global
// event "searchInfo". Hidden: nothing shows its tab or starts the search yet.

// The hosts of a search result: entries with a text or number id; anything
// else in the event data is left out. Null when there is no list.
export function hostsFrom(data) {
  if (!Array.isArray(data))
    return null;
  const hosts = [];
  for (const h of data) {
    if (!h || typeof h !== 'object')
      continue;
    if (typeof h.id !== 'string' && typeof h.id !== 'number')
      continue;
    hosts.push({
      id: String(h.id),
      userName: typeof h.userName === 'string' ? h.userName : '',
      platform: typeof h.platform === 'string' ? h.platform : '',
    });
  }
  return hosts;
}

// "OSX", "Windows"; anything else counts as Linux.
export function platformClass(platform) {
  if (platform === 'OSX')
    return 'platform-osx';
  if (platform === 'Windows')
    return 'platform-windows';
  return 'platform-linux';
}

function el(doc, tag, className, text) {
  const e = doc.createElement(tag);
  if (className)
    e.className = className;
  if (text !== undefined)
    e.textContent = text;
  return e;
}

function renderResult(area, hosts) {
  const doc = area.ownerDocument;
  area.replaceChildren();
  if (!hosts || !hosts.length) {
    const empty = el(doc, 'div', 'split-empty');
    empty.append(el(doc, 'div', 'split-empty-picture'),
                 el(doc, 'div', 'split-empty-text', '未发现同网络下主机！'),
                 el(doc, 'button', 'split-rescan', '重新扫描'));
    area.append(empty);
    return;
  }
  area.append(el(doc, 'div', 'split-hosts-title', '同网络下主机'));
  const list = el(doc, 'div', 'split-hosts');
  for (const h of hosts) {
    const card = el(doc, 'div', 'split-card ' + platformClass(h.platform));
    card.dataset.id = h.id;
    const connect = el(doc, 'button', 'split-connect', '连接');
    // The connection from here is not built: the button only reads the id.
    connect.addEventListener('click', () => void card.dataset.id);
    card.append(el(doc, 'div', 'split-name', h.userName), connect);
    list.append(card);
  }
  area.append(list);
}

// Builds the pane inside `rootElement` (hidden) and returns it.
export function mountSplitScreen(rootElement) {
  const doc = rootElement.ownerDocument;
  const pane = el(doc, 'section', 'split-screen');
  pane.id = 'split-screen';
  pane.hidden = true;
  pane.append(el(doc, 'div', 'split-title', '鼠标、键盘分屏'),
              el(doc, 'div', 'split-line', '将本地电脑上的鼠标、键盘，分屏到同一网络下的其他电脑上'),
              el(doc, 'hr', 'split-rule'));
  const area = el(doc, 'div', 'split-result');
  pane.append(area);
  renderResult(area, null);
  doc.addEventListener('searchInfo', (e) => {
    const data = e.detail !== undefined ? e.detail : e.data;
    renderResult(area, hostsFrom(data));
  });
  rootElement.append(pane);
  return pane;
}
