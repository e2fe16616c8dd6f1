// The video window's pictures as SVG text (logos 24 x 24, tools 22 x 22, window
// buttons 20 x 20 when drawn); colours follow `currentColor`.
const line = (body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
  `stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;
const solid = (body) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="currentColor">${body}</svg>`;

export const videoIcons = {
  apple: solid('<path d="M16.4 12.6c0-2.4 2-3.6 2.1-3.7-1.1-1.7-2.9-1.9-3.5-1.9-1.5-.2-2.9.9-3.7.9s-1.9-.8-3.2-.8c-1.6 0-3.1 1-4 2.4-1.7 3-.4 7.4 1.2 9.8.8 1.2 1.8 2.5 3 2.4 1.2 0 1.7-.8 3.1-.8s1.9.8 3.2.8c1.3 0 2.1-1.2 2.9-2.4.9-1.4 1.3-2.7 1.3-2.8 0 0-2.5-1-2.4-3.9zM14 5.5c.7-.8 1.1-1.9 1-3-1 0-2.1.7-2.8 1.5-.6.7-1.2 1.8-1 2.9 1 .1 2.1-.6 2.8-1.4z"/>'),
  windows: solid('<path d="M3 5.5 10 4.5v7H3zM11 4.4 21 3v8.5H11zM3 12.5h7v7L3 18.5zM11 12.5h10V21l-10-1.4z"/>'),
  linux: solid('<path d="M12 2c-2.2 0-3.5 1.9-3.5 4.3 0 1.4.3 2.4-.5 3.8-1 1.7-2.9 3.8-2.9 6.6 0 1 .3 1.7.8 2.2-.6.4-1.9.6-1.9 1.6s1.6 1 3.4 1.3c1.3.2 2.1-.5 2.4-.9h4.4c.3.4 1.1 1.1 2.4.9 1.8-.3 3.4-.3 3.4-1.3s-1.3-1.2-1.9-1.6c.5-.5.8-1.2.8-2.2 0-2.8-1.9-4.9-2.9-6.6-.8-1.4-.5-2.4-.5-3.8C15.5 3.9 14.2 2 12 2z"/>'),
  options: line('<rect x="3" y="4" width="18" height="13" rx="2"/><path d="M8 21h8M12 17v4M7 10h10"/>'),
  full: line('<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>'),
  leaveFull: line('<path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5"/>'),
  minimize: line('<path d="M5 12h14"/>'),
  maximize: line('<rect x="5" y="5" width="14" height="14" rx="1"/>'),
  restore: line('<rect x="4" y="8" width="12" height="12" rx="1"/><path d="M8 8V5a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-3"/>'),
  close: line('<path d="M6 6l12 12M18 6 6 18"/>'),
};
