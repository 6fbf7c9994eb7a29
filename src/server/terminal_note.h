// What the launcher tells a person who started it in a terminal. Written only
// when the standard output is a terminal: a service manager's journal, an
// autostart entry or a test's pipe gets nothing from it.
#pragma once

namespace zwl {

// Where it serves, where its log is and how to stop it; once, when the
// listener is ready.
void noteServingToTerminal(int port);
// That another launcher serves already, and how to stop that one.
void noteAlreadyServingToTerminal(int port);

}  // namespace zwl
