// Types of the classic script: <script src="zanfiro-launcher.js"> defines the
// global ZanfiroLauncher.
import type { ZanfiroLauncher as Launcher } from "./zanfiro-launcher.mjs";

declare global {
  var ZanfiroLauncher: Launcher;
}
