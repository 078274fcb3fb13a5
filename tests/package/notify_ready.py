"""The packaged service tells a Type=notify manager it is ready once its command port answers.

Runs the binary named by TORVO_BINARY through the end-to-end rig (private mount and network
namespaces) with NOTIFY_SOCKET at a datagram socket of its own, as systemd would.
"""

import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import rig  # noqa: E402

rig.enter_namespace()

path = os.path.join(rig.scratch_dir(), "notify")
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(path)
listener.settimeout(60.0 * rig.TIMEOUT_SCALE)
os.environ["NOTIFY_SOCKET"] = path

with rig.Service().start(wait_port=False) as service:
    try:
        message = listener.recv(4096)
    except socket.timeout:
        print("FAIL: no notice on NOTIFY_SOCKET; stderr:\n" + service.stderr())
        sys.exit(1)
    # Told only after the bind: the port answers at once.
    port = rig.port_open(rig.COMMAND_PORT)
    print("notice: %r, port open: %s" % (message, port))
    if b"READY=1" not in message.split(b"\n") or not port:
        print("FAIL: READY=1 before the command port answers")
        sys.exit(1)
print("ok: READY=1 once the command port answers")
