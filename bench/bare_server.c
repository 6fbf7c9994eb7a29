/* The least a server on this benchmark's wire can do, as a floor for the
 * launcher's figures: accept, read until the blank line that ends the head,
 * send one fixed answer, close. No log, no parsing, no time limits.
 *
 * It keeps the launcher's shape where that shape costs or saves work: one
 * thread, non-blocking sockets, one poll() over the listener and at most 63
 * clients, one accept per wakeup, reads until the socket is empty, one
 * send, a listen backlog of 511.
 *
 *   bare_server PORT ANSWER_FILE
 *
 * Binds 127.0.0.1:PORT, answers every request with the bytes of ANSWER_FILE,
 * and runs until it is killed. Exits with 2 when it cannot start. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { MAX_CLIENTS = 63, LISTEN_BACKLOG = 511, MAX_ANSWER = 4096, MAX_HEAD = 65536 };

struct client {
    int socket;
    size_t received;
    /* The last three bytes seen: the head's end may be split across reads. */
    char tail[3];
};

static char answer[MAX_ANSWER];
static size_t answerLength;
static struct client clients[MAX_CLIENTS];

static int readAnswer(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    answerLength = fread(answer, 1, sizeof answer, f);
    fclose(f);
    return answerLength > 0 && answerLength < sizeof answer;
}

static int listenOn(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr*)&address, sizeof address) != 0 || listen(s, LISTEN_BACKLOG) != 0) {
        close(s);
        return -1;
    }
    return s;
}

static void closeClient(struct client* c) {
    close(c->socket);
    c->socket = -1;
}

/* Whether the bytes so far, with the new ones, hold "\r\n\r\n". */
static int headEnded(struct client* c, const char* data, size_t length) {
    char joined[3 + 4096];
    size_t kept = c->received < 3 ? c->received : 3;
    memcpy(joined, c->tail + 3 - kept, kept);
    memcpy(joined + kept, data, length);
    size_t total = kept + length;
    int found = memmem(joined, total, "\r\n\r\n", 4) != NULL;
    for (size_t i = 0; i < 3 && i < total; ++i) c->tail[2 - i] = joined[total - 1 - i];
    c->received += length;
    return found;
}

static void serve(struct client* c) {
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(c->socket, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (headEnded(c, buffer, (size_t)n) || c->received >= MAX_HEAD) {
                send(c->socket, answer, answerLength, MSG_NOSIGNAL);
                closeClient(c);
                return;
            }
            continue;
        }
        /* Empty for now: wait for the rest. Closed or failed: done. */
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        closeClient(c);
        return;
    }
}

static void acceptOne(int listener) {
    int s = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) return;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (clients[i].socket < 0) {
            clients[i].socket = s;
            clients[i].received = 0;
            return;
        }
    }
    close(s); /* full: the benchmark never has more than 63 at once */
}

int main(int argc, char** argv) {
    if (argc != 3 || !readAnswer(argv[2])) {
        fprintf(stderr, "usage: bare_server PORT ANSWER_FILE (an answer of 1 to %d bytes)\n", MAX_ANSWER - 1);
        return 2;
    }
    int listener = listenOn(atoi(argv[1]));
    if (listener < 0) {
        perror("bare_server: listen");
        return 2;
    }
    for (int i = 0; i < MAX_CLIENTS; ++i) clients[i].socket = -1;

    struct pollfd waiting[1 + MAX_CLIENTS];
    struct client* owner[1 + MAX_CLIENTS];
    for (;;) {
        nfds_t count = 0;
        waiting[count].fd = listener;
        waiting[count].events = POLLIN;
        owner[count++] = NULL;
        for (int i = 0; i < MAX_CLIENTS; ++i) {
            if (clients[i].socket < 0) continue;
            waiting[count].fd = clients[i].socket;
            waiting[count].events = POLLIN;
            owner[count++] = &clients[i];
        }
        if (poll(waiting, count, -1) < 0) {
            if (errno == EINTR) continue;
            perror("bare_server: poll");
            return 1;
        }
        if (waiting[0].revents & POLLIN) acceptOne(listener);
        for (nfds_t i = 1; i < count; ++i)
            if (waiting[i].revents) serve(owner[i]);
    }
}
