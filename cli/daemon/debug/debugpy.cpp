#include "cli/daemon/debug/debugpy.h"

namespace debug {
namespace {

// Run with `python -c`: it changes debugpy's listeners before the adapter's
// own start-up (the same `debugpy.adapter` module `-m` runs) opens them. A
// debugpy whose insides differ is refused with a line on standard error,
// rather than run with its ports open.
constexpr const char* kBootstrap = R"PY(import os, socket, struct, sys
shown = sys.stderr
# As the adapter does on the standard streams: its log never reaches the pipe.
sys.stderr = open(os.devnull, "w")
try:
    from debugpy.common import sockets
    from debugpy.adapter import clients
    plain_serve = sockets.serve
    clients.serve
except Exception as e:
    shown.write("this debugpy cannot be started with its ports closed to other users (%s)\n" % e)
    sys.exit(3)

me = os.geteuid()
tables = {socket.AF_INET: "/proc/net/tcp", socket.AF_INET6: "/proc/net/tcp6"}
checked = os.path.exists("/proc/net/tcp")

def entry(family, name):
    raw = socket.inet_pton(family, name[0])
    words = struct.unpack("=%dI" % (len(raw) // 4), raw)
    return "".join("%08X" % w for w in words) + ":%04X" % name[1]

def owner(sock):
    # The uid of the socket at the other end of this loopback connection, while it is open.
    try:
        here, there = entry(sock.family, sock.getsockname()), entry(sock.family, sock.getpeername())
        with open(tables[sock.family]) as table:
            for line in table.readlines()[1:]:
                f = line.split()
                if len(f) > 9 and f[1] == there and f[2] == here and f[3] == "01" and f[9] != "0":
                    return int(f[7])
    except Exception:
        pass
    return None

def guarded_serve(name, handler, *args, **kwargs):
    def admit(sock):
        if checked and owner(sock) != me:
            sockets.close_socket(sock)
            return
        handler(sock)
    return plain_serve(name, admit, *args, **kwargs)

class NoListener:
    def getsockname(self):
        raise OSError("DAP clients are served on the standard streams only")
    def close(self):
        pass

def no_client_port(host, port):
    clients.listener = NoListener()
    return host, 0

sockets.serve = guarded_serve
clients.serve = no_client_port
sys.argv = sys.argv[:1]
import runpy
runpy.run_module("debugpy.adapter", run_name="__main__", alter_sys=True)
)PY";

}  // namespace

std::vector<std::string> debugpy_adapter_arguments() { return {"-c", kBootstrap}; }

}  // namespace debug
