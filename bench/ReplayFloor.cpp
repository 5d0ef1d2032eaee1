/*
 * Times how fast a capture can be pushed through a loopback connection. run starts a sender thread
 * that reads or maps the file; sendLines strips the offsets and gathers lines in batch, and flush
 * writes them out. The calling thread meanwhile receives and counts line feeds, then compares its
 * count with the sender's. inHeader, lastOffset and sent are not reset, so an object serves for
 * one run.
 */
#include "ReplayFloor.h"

#include "MonotonicClock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

constexpr std::size_t chunkBytes = 65536; // as the program reads a capture
constexpr std::size_t batchBytes = 65536; // and writes what is due together

// A connected pair over loopback: {the writer's end, the reader's end}.
std::pair<int, int> loopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then writes it back into addr
    // for the connect below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    const int reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the connection through the listener's backlog before accept4 is called,
    // so one thread can open both ends in turn.
    if (::connect(reader, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect over loopback");
    const int writer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const int one = 1;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {writer, reader};
}

} // namespace

ReplayFloor::ReplayFloor(std::string file, Reading how)
    : path(std::move(file)), reading(how), batch(batchBytes + chunkBytes) {}

double ReplayFloor::run(std::int64_t& records, std::int64_t& bytes) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        throw std::runtime_error("cannot open " + path);
    const auto [writer, reader] = loopbackPair();
    out = writer;
    // The clock starts after the file is open and the connection stands, so neither is part of the
    // figure.
    const std::int64_t t0 = MonotonicClock::nowNs();
    std::string failure;
    // An exception leaving a thread would end the process, so its text is carried out in failure.
    // The shutdown runs after success and failure alike; without it the reader's recv would wait
    // for more data and the loop would not end.
    std::thread sender([&, fd = file] {
        try {
            reading == Reading::Mapped ? mapAndSend(fd) : readAndSend(fd);
            // Sends what is left below the batch size, which sendLines does not write by itself.
            flush();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ::shutdown(out, SHUT_WR);
    });
    // The reader counts line feeds until the end of the stream, as the program's reader does.
    std::vector<char> buffer(1 << 18);
    std::int64_t lines = 0;
    bytes = 0;
    for (ssize_t n; (n = ::recv(reader, buffer.data(), buffer.size(), 0)) > 0;) {
        lines += std::count(buffer.data(), buffer.data() + n, '\n');
        bytes += n;
    }
    const std::int64_t t1 = MonotonicClock::nowNs();
    // failure and sent are written by the sender, so they may be read only after the join.
    sender.join();
    ::close(reader);
    ::close(writer);
    ::close(file);
    if (!failure.empty())
        throw std::runtime_error(failure);
    if (lines != sent)
        throw std::runtime_error("the reader had " + std::to_string(lines) + " lines of " +
                                 std::to_string(sent));
    records = lines;
    return double(t1 - t0) / 1e9;
}

const char* ReplayFloor::sendLines(const char* from, const char* to) {
    // Stops at the last line feed in the range and returns the start of what follows, so the
    // caller can keep an unfinished line.
    while (const char* lf = static_cast<const char*>(std::memchr(from, '\n', size_t(to - from)))) {
        // The flag is a member because sendLines is called once per chunk, while the header is
        // skipped once per file.
        if (inHeader) {
            inHeader = false;
        } else {
            std::int64_t offset = 0;
            const char* p = from;
            for (; p < lf && *p >= '0' && *p <= '9'; ++p)
                offset = offset * 10 + (*p - '0');
            // Refuses a line without digits, without a TAB straight after them, or with an offset
            // below the previous one; equal offsets pass.
            if (p == from || p == lf || *p != '\t' || offset < lastOffset)
                throw std::runtime_error("not a record of the program's own captures");
            lastOffset = offset;
            // p stands on the TAB, so its place in the count pays for the line feed: in
            // "12\tabc\n" p is at 2 and lf at 6, which gives the 4 bytes of "abc\n".
            const std::size_t length = size_t(lf - p); // the line and its line feed
            std::memcpy(batch.data() + used, p + 1, length);
            used += length;
            ++sent;
            if (used >= batchBytes)
                flush();
        }
        from = lf + 1;
    }
    return from;
}

void ReplayFloor::flush() {
    // send may take fewer bytes than offered, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a closed connection into an error return instead of SIGPIPE.
    for (std::size_t done = 0; done < used;) {
        const ssize_t n = ::send(out, batch.data() + done, used - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("the loopback connection ended");
        done += size_t(n);
    }
    used = 0;
}

void ReplayFloor::readAndSend(int file) {
    // Room for two chunks: up to one held over from the last round, plus one full read behind it.
    std::vector<char> buffer(chunkBytes * 2);
    std::size_t held = 0;
    for (ssize_t n; (n = ::read(file, buffer.data() + held, chunkBytes)) > 0;) {
        const char* end = buffer.data() + held + size_t(n);
        const char* rest = sendLines(buffer.data(), end);
        held = size_t(end - rest);
        if (held > chunkBytes)
            throw std::runtime_error("a line longer than a chunk");
        // Moves the unfinished line to the front, where the next read continues it. The two ranges
        // may overlap, which memcpy does not allow.
        std::memmove(buffer.data(), rest, held);
    }
}

void ReplayFloor::mapAndSend(int file) {
    struct stat st {};
    // An empty file is refused here because mmap does not accept a length of 0.
    if (::fstat(file, &st) != 0 || st.st_size == 0)
        throw std::runtime_error("cannot map " + path);
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, file, 0);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + path);
    ::madvise(map, size_t(st.st_size), MADV_SEQUENTIAL);
    const char* text = static_cast<const char*>(map);
    sendLines(text, text + st.st_size);
    ::munmap(map, size_t(st.st_size));
}
