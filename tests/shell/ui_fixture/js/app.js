import { helper } from "./util.js";
import * as env from "@env";
// import "./gone.js";
/* import "./gone-too.js"; */
export { helper } from './util.js';
const lazy = () => import("./lazy.js");
const picture = `${env.base}/x.png`;
export function openPages() {
  window.open("../sub/page.htm");
  window.open("../nowhere.htm");
  return [lazy, picture];
}
