/*
 * Children are started with posix_spawnp, and a ChildProcess owns the PID, the parent's pipe ends
 * and the exit status until the child is reaped. Waiting takes two steps: the exit is first seen
 * without reaping, then the before-reap hooks run, and then waitpid frees the PID. run_process
 * drives one child from a single poll loop over its three pipes. OutputDrain instead reads one
 * descriptor on its own thread and shares the tail and any fault through a locked state.
 * start_detached hands the child to a detached thread that waits for it.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

extern char** environ;

namespace orvex::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Without this, a write to a child that has closed its stdin would end the whole process; ignored,
// it becomes an EPIPE error from write().
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Resetting the descriptor to -1 makes a second close a no-op, so a number the system has since
// reused is not closed by mistake.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

using Clock = std::chrono::steady_clock;

// Gives poll() its limit: -1 waits without end, 0 returns at once. Time left is cut to whole
// milliseconds, so 0.4 ms gives 0, and the cap keeps a long limit within an int.
int remaining_ms(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<Millis>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The poll limit of a run under a deadline and a stop flag: the time left, at most
// kStopCheck while there is a flag to look at (-1: no limit).
int stop_checked_ms(std::optional<Clock::time_point> deadline, const std::atomic<bool>* stop) {
    const int left = remaining_ms(deadline);
    if (stop == nullptr) return left;
    const int check = static_cast<int>(kStopCheck.count());
    // The -1 for no deadline is sorted out first because it would win the minimum. With a flag,
    // 400 ms left gives 50 and 30 ms left gives 30.
    return left < 0 ? check : std::min(left, check);
}

// A status that is neither an exit nor a signal keeps the defaults, code -1 and signal 0, which
// success() does not accept.
ExitStatus decode_status(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) {
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signal = WTERMSIG(status);
    }
    return s;
}

}  // namespace

std::string ExitStatus::describe() const {
    if (signal != 0) {
        // sigabbrev_np gives the name without its SIG prefix, or null for a number it does not
        // know: 9 reads "signal: 9 (SIGKILL)", an unknown one just its number.
        const char* name = sigabbrev_np(signal);
        return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "exit status: " + std::to_string(code);
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                                 const SpawnOptions& options) {
    ignore_sigpipe_once();
    if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

    // The -1 entries let cleanup() run after any of the three pipe2 calls fails: pipes not yet
    // made are skipped.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in, out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if ((options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) || (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) ||
        (options.pipe_stderr && ::pipe2(err, O_CLOEXEC) != 0)) {
        // The error is taken before cleanup(), whose close() calls may overwrite errno.
        auto ec = last_error();
        cleanup();
        return std::unexpected(ec);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_stdin) {
        // The pipe ends are close-on-exec, but the copy dup2 makes is not, so the program sees its
        // end as descriptor 0 and inherits no other end of these pipes.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipe_stdout) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (options.pipe_stderr) {
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    // The child starts with default signal handling and no blocked signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the SIGPIPE setting of this process would
    // otherwise pass to the child.
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    // A session leader already leads its own process group, and setpgid is refused for one, so the
    // group is requested only when no new session is.
    if (options.own_group && !options.new_session) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the strings in argv, which stay in place until the spawn call returns.
    // The null pointer pushed last ends the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        cleanup();
        // posix_spawnp returns its error code directly, so errno is not consulted here.
        return std::unexpected(std::error_code(rc, std::system_category()));
    }

    ChildProcess child;
    child.pid_ = pid;
    // Both options make the child's PID a group id as well, which is what lets kill() signal
    // -pid_.
    child.own_group_ = options.own_group || options.new_session;
    // The child's ends must be closed here. While this process held the write end of stdout or
    // stderr, reading them would never reach the end of output.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    child.in_ = in[1];
    child.out_ = out[0];
    child.err_ = err[0];
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_),
      in_(o.in_),
      out_(o.out_),
      err_(o.err_),
      in_nonblocking_(o.in_nonblocking_),
      own_group_(o.own_group_),
      status_(o.status_),
      before_reap_(std::move(o.before_reap_)) {
    // With no PID and no descriptors left, the destructor of the moved-from object has nothing to
    // close, kill or reap.
    o.pid_ = -1;
    o.in_ = o.out_ = o.err_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // The child held until now goes through the full destructor, so it is killed and reaped if
        // still running, before the object is built again in place. The self-assignment test keeps
        // an object from destroying its own source.
        this->~ChildProcess();
        new (this) ChildProcess(std::move(o));
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    // The pipes are closed before the kill. The wait() that follows has no limit and also runs the
    // before-reap hooks, so destruction can block until the child is gone.
    close_all();
    if (pid_ > 0 && !status_) {
        kill();
        wait();
    }
}

void ChildProcess::close_all() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

std::expected<void, std::error_code> ChildProcess::write_stdin(std::span<const std::uint8_t> data,
                                                               const std::atomic<bool>* stop) {
    if (in_ < 0) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    if (stop != nullptr && !in_nonblocking_) {
        // A blocking write into a full pipe would wait for the reader however long it takes;
        // without blocking, the wait is a poll that also looks at `stop`.
        const int flags = ::fcntl(in_, F_GETFL);
        // The mode stays on for the life of the pipe, so later calls without `stop` can meet
        // EAGAIN too; they then poll without a limit.
        if (flags >= 0 && ::fcntl(in_, F_SETFL, flags | O_NONBLOCK) == 0) in_nonblocking_ = true;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        if (stop != nullptr && stop->load()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        ssize_t n = ::write(in_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{in_, POLLOUT, 0};
                // A poll that times out or is interrupted just leads back to the top of the loop,
                // where the stop flag is read again before the next write.
                if (::poll(&p, 1, stop != nullptr ? static_cast<int>(kStopCheck.count()) : -1) < 0 && errno != EINTR) {
                    return std::unexpected(last_error());
                }
                continue;
            }
            return std::unexpected(last_error());
        }
        // A pipe may take only part of the data; the next round goes on from `done`.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void ChildProcess::close_stdin() { close_fd(in_); }
void ChildProcess::close_stdout() { close_fd(out_); }

// The caller must close the returned descriptor; this object now holds -1 and will not. If it was
// already closed or released, -1 is returned.
int ChildProcess::release_stdout() { return std::exchange(out_, -1); }
int ChildProcess::release_stderr() { return std::exchange(err_, -1); }

std::expected<std::size_t, std::error_code> ChildProcess::read_stdout(std::span<std::uint8_t> buffer,
                                                                      std::optional<Millis> timeout) {
    if (out_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    std::optional<Clock::time_point> deadline;
    // One deadline covers the whole fill, not each read, so a child that trickles bytes cannot
    // extend the limit.
    if (timeout) deadline = Clock::now() + *timeout;
    std::size_t done = 0;
    while (done < buffer.size()) {
        if (deadline) {
            pollfd p{out_, POLLIN, 0};
            int r = ::poll(&p, 1, remaining_ms(deadline));
            if (r < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
            if (r == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        }
        ssize_t n = ::read(out_, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // End of output is not an error: with 100 bytes asked for and 40 written before the close,
        // 40 is returned.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void ChildProcess::add_before_reap(std::function<void(pid_t)> hook) {
    if (!before_reap_) {
        before_reap_ = std::move(hook);
        return;
    }
    // The earlier hook is moved into the new closure, so hooks added one by one nest and run in
    // the order they were added.
    before_reap_ = [first = std::move(before_reap_), then = std::move(hook)](pid_t pid) {
        first(pid);
        then(pid);
    };
}

void ChildProcess::kill() {
    if (pid_ <= 0 || status_) return;
    // While the leader is unreaped its group id cannot name anyone else's processes.
    if (own_group_ && ::kill(-pid_, SIGKILL) == 0) return;
    ::kill(pid_, SIGKILL);
}

std::optional<ExitStatus> ChildProcess::wait(std::optional<Millis> timeout) {
    // The status is kept after the reap, so later calls return it without touching a PID the
    // system may have given to another process.
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    siginfo_t info{};
    if (timeout) {
        // Poll without reaping until the child has exited or the limit passes.
        const auto deadline = Clock::now() + *timeout;
        auto step = Millis(1);
        while (true) {
            // With WNOHANG, waitid also returns 0 when nothing has exited; a zeroed si_pid tells
            // that case from a real exit.
            info = {};
            int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
            if (r == 0 && info.si_pid == pid_) break;
            if (r != 0 && errno != EINTR) break;  // not our child any more: fall through to reap
            // The limit is tested after the look at the child, so a limit of 0 still makes one
            // check, which is what try_wait() relies on.
            if (Clock::now() >= deadline) return std::nullopt;
            // Sleeps grow 1, 2, 4, 8, 16 and then 20 ms, so a quick exit is noticed soon and a
            // long wait costs little. The time left plus 1 ms caps each sleep.
            std::this_thread::sleep_for(std::min(step, std::chrono::duration_cast<Millis>(deadline - Clock::now()) +
                                                           Millis(1)));
            step = std::min(step * 2, Millis(20));
        }
    } else {
        // WNOWAIT leaves the exited child unreaped, which keeps its PID reserved while the hooks
        // run.
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }
    if (before_reap_) {
        before_reap_(pid_);
        // Dropping the hook also frees whatever it captured.
        before_reap_ = nullptr;
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    // If waitpid fails, a default status (code -1) is stored, so the object still counts as reaped
    // and will not signal this PID again.
    status_ = r == pid_ ? decode_status(status) : ExitStatus{};
    return status_;
}

std::optional<ExitStatus> ChildProcess::wait_unless(const std::atomic<bool>& stop) {
    for (;;) {
        // The exit is looked at before the flag, so a child that ended in the same slice yields
        // its status even if `stop` is set.
        if (auto status = wait(kStopCheck)) return status;
        if (stop.load()) return std::nullopt;
    }
}

std::expected<RunResult, std::error_code> run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    SpawnOptions so;
    so.pipe_stdin = options.feed_stdin;
    so.own_group = options.own_group;
    auto spawned = ChildProcess::spawn(argv, so);
    if (!spawned) return std::unexpected(spawned.error());
    ChildProcess& child = *spawned;
    if (options.on_start) options.on_start(child);

    RunResult result;
    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = Clock::now() + *options.timeout;
    std::size_t fed = 0;
    // With nothing to feed, closing at once gives the child end of file on its stdin.
    if (options.feed_stdin && options.stdin_data.empty()) child.close_stdin();
    // A blocking write could wait on a child that is itself blocked on a full stdout pipe; without
    // blocking, the loop can go back to reading.
    if (child.stdin_fd() >= 0) ::fcntl(child.stdin_fd(), F_SETFL, O_NONBLOCK);

    char buf[65536];
    while (child.stdout_fd() >= 0 || child.stderr_fd() >= 0) {
        pollfd fds[3];
        int n = 0, out_i = -1, err_i = -1, in_i = -1;
        // Closed pipes are left out of the set, and an index of -1 marks them for the steps below.
        if (child.stdout_fd() >= 0) fds[out_i = n++] = {child.stdout_fd(), POLLIN, 0};
        if (child.stderr_fd() >= 0) fds[err_i = n++] = {child.stderr_fd(), POLLIN, 0};
        if (child.stdin_fd() >= 0) fds[in_i = n++] = {child.stdin_fd(), POLLOUT, 0};
        if (options.stop != nullptr && options.stop->load()) {
            result.stopped = true;
            break;
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), stop_checked_ms(deadline, options.stop));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (r == 0) {
            // A zero return may be just the flag interval running out, so the clock decides: with
            // 10 s left and a flag, poll returns after 50 ms and the loop goes round.
            if (deadline && Clock::now() >= *deadline) {
                result.timed_out = true;
                break;
            }
            continue;  // a look at the stop flag
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = ::write(child.stdin_fd(), options.stdin_data.data() + fed, options.stdin_data.size() - fed);
            if (w > 0) fed += static_cast<std::size_t>(w);
            // A child that stops reading gives EPIPE here; its stdin is closed and its output is
            // still collected.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == options.stdin_data.size()) child.close_stdin();
        }
        auto drain = [&](int idx, bool is_out) {
            // Any event leads to a read, since a hang-up may come without POLLIN; the read then
            // returns 0 and the pipe is closed, which takes it out of the loop.
            if (idx < 0 || !fds[idx].revents) return;
            ssize_t got = ::read(fds[idx].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) return;
            if (got <= 0) {
                if (is_out) {
                    child.close_stdout();
                } else {
                    int fd = child.release_stderr();
                    ::close(fd);
                }
                return;
            }
            std::string& dst = is_out ? result.out : result.err;
            if (is_out) {
                // With 10 bytes of room and 4096 read, 10 are kept. The rest is dropped, but
                // reading goes on so that the child does not block on a full pipe.
                std::size_t room = options.max_stdout > dst.size() ? options.max_stdout - dst.size() : 0;
                dst.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
            } else {
                dst.append(buf, static_cast<std::size_t>(got));
                // Cutting only past twice the limit saves moving the tail on every read; the cut
                // after the loop brings it to the exact limit.
                if (dst.size() > 2 * options.max_stderr_tail) dst.erase(0, dst.size() - options.max_stderr_tail);
            }
        };
        drain(out_i, true);
        drain(err_i, false);
    }
    if (result.err.size() > options.max_stderr_tail) result.err.erase(0, result.err.size() - options.max_stderr_tail);
    child.close_stdin();
    std::optional<ExitStatus> status;
    // The output has ended: wait for the exit, still under the deadline and the stop flag.
    while (!result.timed_out && !result.stopped) {
        const int limit = stop_checked_ms(deadline, options.stop);
        status = child.wait(limit < 0 ? std::nullopt : std::optional<Millis>(Millis(limit)));
        if (status) break;
        if (options.stop != nullptr && options.stop->load()) result.stopped = true;
        if (deadline && Clock::now() >= *deadline) result.timed_out = true;
    }
    // Reached without a status after a timeout or a stop in either loop; the child is killed and
    // then reaped without a limit.
    if (!status) {
        child.kill();
        status = child.wait();
    }
    result.status = status.value_or(ExitStatus{});
    return result;
}

// Held by shared pointer from both the OutputDrain and its thread, so the OutputDrain can be moved
// while the thread runs.
struct OutputDrain::State {
    mutable std::mutex mutex;
    std::string tail;
    std::exception_ptr fault;
};

namespace {

// Reads `fd` to its end, handing lines to `on_line` and keeping the tail in `state`. Any
// fault (the line handler threw, memory ran out) stops the line handling and the tail,
// never the reading: what is left is read and dropped, so the writer is never left
// blocked on a full pipe, and the fault is kept for the owner.
void drain_fd(int fd, const std::function<void(std::string_view)>& on_line, std::size_t tail_limit,
              const std::shared_ptr<OutputDrain::State>& state) {
    char buf[8192];
    bool handling = true;
    std::string line;
    auto take = [&](std::size_t n) {
        {
            // The lock covers the tail alone and is released before `on_line` is called, so a slow
            // handler does not hold up tail().
            std::lock_guard lock(state->mutex);
            state->tail.append(buf, n);
            if (state->tail.size() > 2 * tail_limit) state->tail.erase(0, state->tail.size() - tail_limit);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n' || c == '\r') {
                // Empty lines are skipped, so "a\r\nb\n" gives "a" and "b" with nothing for the
                // '\n' after '\r'.
                if (!line.empty() && on_line) on_line(line);
                // A line longer than 64 KiB is handed over cut to that length; the rest is dropped
                // up to its line end.
                line.clear();
            } else if (line.size() < 64 * 1024) {
                line.push_back(c);
            }
        }
    };
    auto guarded = [&](auto&& step) {
        if (!handling) return;
        try {
            step();
        } catch (...) {
            handling = false;
            // Unwinding out of the step has already released its lock, so the mutex can be taken
            // again here.
            std::lock_guard lock(state->mutex);
            state->fault = std::current_exception();
        }
    };
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        guarded([&] { take(static_cast<std::size_t>(n)); });
    }
    // Output that ends without a line end still delivers its last line.
    guarded([&] {
        if (!line.empty() && on_line) on_line(line);
    });
    ::close(fd);
    std::lock_guard lock(state->mutex);
    if (state->tail.size() > tail_limit) state->tail.erase(0, state->tail.size() - tail_limit);
}

}  // namespace

OutputDrain::OutputDrain(int fd, std::function<void(std::string_view)> on_line, std::size_t tail_limit)
    : state_(std::make_shared<State>()) {
    try {
        thread_ = std::thread(
            [fd, on_line = std::move(on_line), tail_limit, state = state_] { drain_fd(fd, on_line, tail_limit, state); });
    } catch (...) {
        ::close(fd);
        // The destructor does not run for a constructor that throws, so the descriptor taken over
        // is closed before the error goes on.
        throw;
    }
}

// Blocks until the descriptor reaches its end or fails, so whoever holds the write end must have
// closed it.
OutputDrain::~OutputDrain() { join(); }

void OutputDrain::join() {
    if (thread_.joinable()) thread_.join();
}

std::string OutputDrain::tail() const {
    // A default-constructed drain has no state and answers with an empty tail.
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    return state_->tail;
}

std::exception_ptr OutputDrain::fault() const {
    if (!state_) return nullptr;
    std::lock_guard lock(state_->mutex);
    return state_->fault;
}

std::expected<pid_t, std::error_code> start_detached(const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    options.new_session = true;
    auto child = ChildProcess::spawn(argv, options);
    // A file written just before may still be open for writing in a child another thread
    // forked meanwhile; that copy closes at its exec, so a short retry gets past it.
    for (int attempt = 0; !child && child.error() == std::errc::text_file_busy && attempt < 20; ++attempt) {
        // Twenty rounds of 25 ms limit the added wait to about half a second.
        std::this_thread::sleep_for(Millis(25));
        child = ChildProcess::spawn(argv, options);
    }
    if (!child) return std::unexpected(child.error());
    // The PID is read before the move below, which resets it to -1.
    pid_t pid = child->pid();
    // The thread must own the child: left in this function, its destructor would kill the program
    // on return. By the time the closure is destroyed, wait() has stored a status, so nothing is
    // killed.
    std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
    return pid;
}

std::string tail_lines(std::string_view text, std::size_t max_lines) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Splits at each '\r' or '\n' and keeps non-empty pieces as views into `text`. For "a\n\nb\nc"
    // and a maximum of 2 the pieces are a, b, c, `first` is 1 and the result is "b\nc".
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    std::string out;
    std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!out.empty()) out += '\n';
        out += lines[i];
    }
    return out;
}

// For display only: {"a", "b c"} and {"a", "b", "c"} both give "a b c", so the result cannot be
// split back into arguments.
std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

}  // namespace orvex::platform
