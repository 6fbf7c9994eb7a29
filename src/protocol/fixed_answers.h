// The answers' fixed texts: what pages and the web client read, byte for
// byte, since the first launcher. They are exact as they stand (the 400 is
// HTTP/1.0, the 200 HTTP/1.1; "request-type" alone has a blank after its
// colon; getAppStatus is answered "NotRunning"), the web client and every
// page built on it rely on them, and the black-box tests and the request
// fuzzer assert them. Do not tidy them.
#pragma once

// The head of each answer.
constexpr char BAD_REQUEST_HEAD[] = "HTTP/1.0 400 Bad Request\r\n";
constexpr char OK_HEAD[] = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n";
constexpr char CONTENT_LENGTH_FIELD[] = "Content-Length: ";

// The body: <callback>({"request-id":"…","secret-key":"…","request-type": "…",
// "response":{"result":"…","message":"…"}})
constexpr char BODY_OPEN[] = "({";
constexpr char REQUEST_ID_FIELD[] = "\"request-id\":\"";
constexpr char SECRET_KEY_FIELD[] = "\",\"secret-key\":\"";
constexpr char REQUEST_TYPE_FIELD[] = "\",\"request-type\": \"";
constexpr char RESULT_FIELD[] = "\",\"response\":{\"result\":\"";
constexpr char MESSAGE_FIELD[] = "\",\"message\":\"";
constexpr char BODY_CLOSE[] = "\"}})";

// The result and the message of each status.
constexpr char RESULT_SUCCESS[] = "Success";
constexpr char RESULT_ERROR[] = "Error";
constexpr char MESSAGE_NOT_RUNNING[] = "NotRunning";
constexpr char MESSAGE_STARTING[] = "StartingZanfiro";
constexpr char MESSAGE_START_FAILED[] = "FailedStartingZanfiro";
