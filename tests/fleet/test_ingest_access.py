"""torvo-ingest reaching a broker that asks for TLS or a password: the right CA and password
get the subscription; a wrong CA or password is one clear line and a retry, never a crash."""

import os
import shutil
import subprocess
import unittest

import ingest_rig
from ingest_rig import Broker, Ingest, Postgres, wait_until

TLS_PORT = 18831
PASSWORD_PORT = 18832
pg = broker = None
certs = None


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_ca(name):
    key, crt = os.path.join(certs, name + ".key"), os.path.join(certs, name + ".crt")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=" + name, "-keyout", key, "-out", crt)
    return key, crt


def setUpModule():
    global pg, broker, certs
    certs = ingest_rig.scratch("certs")
    ca_key, ca_crt = make_ca("fleet-ca")
    make_ca("other-ca")
    key, csr, crt = (os.path.join(certs, "broker." + e) for e in ("key", "csr", "crt"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-addext",
            "subjectAltName=DNS:localhost", "-keyout", key, "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
            "-days", "2", "-copy_extensions", "copy", "-out", crt)
    passwd = os.path.join(certs, "passwd")
    subprocess.run(["mosquitto_passwd", "-b", "-c", passwd, "torvo-ingest", "right one"],
                   check=True)
    for f in os.listdir(certs):
        shutil.chown(os.path.join(certs, f), ingest_rig.RUN_AS)
    pg = Postgres()
    broker = Broker(port=TLS_PORT, name="mosquitto-access", listeners=(
        "listener %d 127.0.0.1\nallow_anonymous true\ncafile %s\ncertfile %s\nkeyfile %s\n"
        "listener %d 127.0.0.1\nallow_anonymous false\npassword_file %s\n" %
        (TLS_PORT, ca_crt, crt, key, PASSWORD_PORT, passwd)))


def tearDownModule():
    for part in (broker, pg):
        if part:
            part.stop()


class AccessTest(unittest.TestCase):
    def start(self, port, extra):
        self.ingest = Ingest(client_id="access-%d" % port, port=port, extra=extra)
        return self.ingest.start(wait_subscribed=False)

    def tearDown(self):
        self.ingest.stop()

    def password_file(self, text):
        path = os.path.join(certs, "ingest.password")
        with open(path, "w") as f:
            f.write(text + "\n")
        return path

    def test_tls_with_the_fleets_ca(self):
        self.start(TLS_PORT, "tls_ca = %s/fleet-ca.crt\n" % certs)
        self.ingest.wait_stderr("subscribed to the fleet's topics")

    def test_tls_with_another_ca_is_refused(self):
        self.start(TLS_PORT, "tls_ca = %s/other-ca.crt\n" % certs)
        self.ingest.wait_stderr("the broker localhost:%d (TLS: " % TLS_PORT)
        self.assertIn("certificate verify failed", self.ingest.stderr())
        self.assertIsNone(self.ingest.proc.poll())
        self.assertNotIn("subscribed", self.ingest.stderr())

    def test_password(self):
        for password, line in (("wrong", "the broker localhost:%d refused the connection: "
                                          "Not authorized" % PASSWORD_PORT),
                               ("right one", "subscribed to the fleet's topics")):
            with self.subTest(password=password):
                self.start(PASSWORD_PORT, "user = torvo-ingest\npassword_file = %s\n" %
                           self.password_file(password))
                self.ingest.wait_stderr(line)
                self.assertEqual(self.ingest.stderr().count(line), 1)
                self.ingest.stop()


if __name__ == "__main__":
    ingest_rig.main()
