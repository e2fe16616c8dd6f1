// The pictures the scripts draw, as SVG text. Colours follow `currentColor`
// where the style sheet sets them (hover turns them blue).
const svg = (body, view = '0 0 24 24') =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${view}" fill="none" stroke="currentColor" ` +
  `stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;

export const icons = {
  home: svg('<path d="M3 11 12 4l9 7"/><path d="M5 10v10h5v-6h4v6h5V10"/>'),
  copy: svg('<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"/>'),
  eyeOpen: svg('<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>'),
  eyeClosed: svg('<path d="M3 10c2.5 3 5.5 4.5 9 4.5s6.5-1.5 9-4.5"/><path d="M6.5 13.5 4.5 16M12 14.5V18M17.5 13.5l2 2.5"/>'),
  warning: svg('<path d="M12 3 2 20h20L12 3z"/><path d="M12 10v4M12 17h.01"/>'),
  settings: svg('<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>'),
  connect: svg('<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4M10 8l3 2-3 2"/>'),
  more: svg('<circle cx="5" cy="12" r="1.2"/><circle cx="12" cy="12" r="1.2"/><circle cx="19" cy="12" r="1.2"/>'),
  emptyList: svg('<rect x="10" y="14" width="44" height="32" rx="4"/><path d="M10 38h44M26 46l-2 8h16l-2-8"/><path d="M24 25l6 6M30 25l-6 6M36 28h8"/>', '0 0 64 64'),
  apple: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="currentColor"><path d="M16.4 12.6c0-2.4 2-3.6 2.1-3.7-1.1-1.7-2.9-1.9-3.5-1.9-1.5-.2-2.9.9-3.7.9-.8 0-1.9-.8-3.2-.8-1.6 0-3.1 1-4 2.4-1.7 3-.4 7.4 1.2 9.8.8 1.2 1.8 2.5 3 2.4 1.2 0 1.7-.8 3.1-.8 1.5 0 1.9.8 3.2.8 1.3 0 2.1-1.2 2.9-2.4.9-1.4 1.3-2.7 1.3-2.8 0 0-2.5-1-2.4-3.9zM14 5.5c.7-.8 1.1-1.9 1-3-1 0-2.1.7-2.8 1.5-.6.7-1.2 1.8-1 2.9 1 .1 2.1-.6 2.8-1.4z"/></svg>`,
  windows: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="currentColor"><path d="M3 5.5 10 4.5v7H3zM11 4.4 21 3v8.5H11zM3 12.5h7v7L3 18.5zM11 12.5h10V21l-10-1.4z"/></svg>`,
  linux: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="currentColor"><path d="M12 2c-2.2 0-3.5 1.9-3.5 4.3 0 1.4.3 2.4-.5 3.8-1 1.7-2.9 3.8-2.9 6.6 0 1 .3 1.7.8 2.2-.6.4-1.9.6-1.9 1.6 0 1 1.6 1 3.4 1.3 1.3.2 2.1-.5 2.4-.9h4.4c.3.4 1.1 1.1 2.4.9 1.8-.3 3.4-.3 3.4-1.3s-1.3-1.2-1.9-1.6c.5-.5.8-1.2.8-2.2 0-2.8-1.9-4.9-2.9-6.6-.8-1.4-.5-2.4-.5-3.8C15.5 3.9 14.2 2 12 2zm-1.5 4a.8 1 0 1 1 0 2 .8 1 0 0 1 0-2zm3 0a.8 1 0 1 1 0 2 .8 1 0 0 1 0-2zM12 9c.9 0 1.8.5 1.8.9s-.9 1-1.8 1-1.8-.6-1.8-1S11.1 9 12 9z"/></svg>`,
};

// Card backgrounds by platform: a desk, a window grid, a terminal.
const back = (a, b, motif) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 236 132" preserveAspectRatio="xMidYMid slice">` +
  `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${a}"/>` +
  `<stop offset="1" stop-color="${b}"/></linearGradient></defs><rect width="236" height="132" fill="url(#g)"/>${motif}</svg>`;

export const backgrounds = {
  OSX: back('#7f8cff', '#c86dd7', '<circle cx="190" cy="30" r="46" fill="#ffffff" opacity=".18"/><path d="M0 100 C60 70 120 120 236 80 V132 H0z" fill="#ffffff" opacity=".22"/>'),
  Windows: back('#1e6ff2', '#35b4f5', '<path d="M150 20 200 13v40h-50zM150 58h50v40l-50-7z" fill="#ffffff" opacity=".25"/>'),
  Linux: back('#2e3440', '#4c566a', '<rect x="24" y="18" width="120" height="60" rx="6" fill="#000000" opacity=".3"/><path d="M36 34l10 8-10 8M54 52h22" stroke="#a3be8c" stroke-width="3" fill="none"/>'),
};

export function platformKey(platform) {
  return platform === 'OSX' || platform === 'Windows' ? platform : 'Linux';
}

export function platformLogo(platform) {
  return {OSX: icons.apple, Windows: icons.windows, Linux: icons.linux}[platformKey(platform)];
}
