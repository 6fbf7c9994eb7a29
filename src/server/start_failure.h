// Why the server did not start serving.
#pragma once

namespace zwl {

enum class StartFailure {
    Fatal,        // a fault the log has given; the server's forced end follows
    StopRequest,  // a stop was asked for while the bind was being retried
};

}  // namespace zwl
