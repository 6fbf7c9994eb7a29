// The log's fixed lines: the texts the launcher has always written, word for
// word. Owners, their support staff and their tools read the log by them,
// and the black-box tests assert each one. They are exact as they stand,
// the misspellings and the Italian included ("Laucher", "versione",
// "Verisone", "Uscita forzata", "Errore nel select"), as are the "xxx: " and
// "xxx- " that open the server's faults and "[HTTPServer::handleRequest]",
// the name of a class that is long gone: none of them is a typo to correct.
// The formats (…_FORMAT) go to writeLogf, which checks their arguments.
// Lines the launcher added later (the owner check, the allowed origins,
// start links) are written where they are made.
#pragma once

// The banner of a serving launcher.
constexpr char BANNER_RULE[] = "-----------------------------------------------------";
constexpr char BANNER_FORMAT[] = "%s versione %s, %s";  // name, version, date

// The start: another launcher answered the probe; the server thread.
constexpr char ALREADY_STARTED[] = "Laucher already started";
constexpr char THREAD_START_FAILED_FORMAT[] = "ERROR; return code from CreateThread() is %d\n";
constexpr char SERVER_STOP[] = "Server: STOP?!.\n\n";

// The control client (the probe and -kill).
constexpr char CLIENT_SOCKET_FAILED[] = "socket error";
constexpr char CLIENT_CONNECT_FAILED[] = "connect error";
constexpr char CLIENT_SEND_FAILED[] = "send error";
constexpr char CLIENT_RECEIVE_FAILED[] = "recv error";

// The socket library.
constexpr char NO_SOCKET_LIBRARY[] = "Nessuna DLL WinSock";
constexpr char SOCKET_LIBRARY_VERSION_REFUSED[] = "Verisone libreria Winsock non supportata";

// The listener.
constexpr char LISTENER_SOCKET_FAILED[] = "xxx: socket error. STOP";
constexpr char LISTENER_NON_BLOCKING_FAILED[] = "xxx: setting non-blocking socket error. STOP";
constexpr char LISTENER_OPTION_FAILED[] = "xxx: socket option error. STOP";
constexpr char BIND_FAILED_FORMAT[] = "xxx: bind error (port %d already opened?) - %s";  // port, why
constexpr char BIND_GIVEN_UP[] = "xxx: error on bind. STOP";
constexpr char LISTEN_FAILED[] = "xxx: listen error. STOP";
constexpr char LISTENING_FORMAT[] = "Server listening on port: %d\n";

// The connection loop; %s:%d is a client's address and port.
constexpr char WAIT_FAILED[] = "xxx: Errore nel select:";
constexpr char ACCEPT_FAILED_FORMAT[] = "xxx- Errore nell'accept. %s - errno: %d\n";  // why, number
constexpr char CONNECTED_FORMAT[] = "Conn. %s";                                    // address:port
constexpr char NOT_ACCEPTED_FORMAT[] = "xxx: Connessione con %s non accettata (client %d/%d).\n";
constexpr char DISCONNECT_FORCED_FORMAT[] = "Disconnect Forced %s:%d\n";
constexpr char READ_FAILED_FORMAT[] = "General error on reading %s:%d\n";
constexpr char CLIENT_CLOSED_FORMAT[] = "Client %s:%d auto-disconnected\n";
constexpr char DISCONNECTED_FORMAT[] = "Disc. %s:%d\n";
constexpr char FORCED_EXIT[] = "<<<< Uscita forzata [esci()] >>>>";

// Request handling: the quit word, a text that is no request, the answer.
constexpr char QUIT_RECEIVED[] = "[HTTPServer::handleRequest] quit received!";
constexpr char NOT_A_REQUEST[] = "[HTTPServer::handleRequest] not HTTP request or valid command:";
constexpr char ANSWER_PREFIX[] = "response: ";  // before the answer's body

// Starting the desktop program.
constexpr char START_HELD_OFF[] = "[launchZanfiro] starting already done, wait!";
constexpr char PROGRAM_NOT_FOUND[] = "[launchZanfiro] application path, not found";
constexpr char PROGRAM_STARTED_PREFIX[] = "exePath: ";  // before the path and its argument
constexpr char START_FAILED[] = "[launchZanfiro] starting zanfiro error";

// The note on the standard output when the log cannot be opened.
constexpr char LOG_OPEN_FAILED_FORMAT[] = "error in fopen(%s)\n";  // the log's path
