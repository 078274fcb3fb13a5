"""What torvo-forward refuses or is refused, each said in one line: a wrong password (retried
with backoff), an unknown host, a broker certificate from another CA, a password file others
may read, a conffile not set up yet; and TLS with a CA made here, client certificate included,
carrying the rows."""

import os
import subprocess
import unittest

import fleet_rig as fr

TLS_PORT = 8883


def box_db(name, rows=200):
    db = os.path.join(fr.folder(name), fr.FEATURES + ".db")
    fr.make_rows(db, rows, 2)
    return db


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def make_ca(where, name):
    """A CA of its own in `where`: (certificate, key)."""
    cert, key = os.path.join(where, name + ".crt"), os.path.join(where, name + ".key")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=" + name, "-keyout", key, "-out", cert)
    return cert, key


def issue(where, name, ca, extensions):
    """A certificate for `name` signed by `ca`: (certificate, key)."""
    cert, key = os.path.join(where, name + ".crt"), os.path.join(where, name + ".key")
    csr, ext = os.path.join(where, name + ".csr"), os.path.join(where, name + ".ext")
    with open(ext, "w") as f:
        f.write(extensions)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", key,
            "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1], "-CAcreateserial",
            "-days", "2", "-extfile", ext, "-out", cert)
    return cert, key


class RefusalTest(unittest.TestCase):
    def test_wrong_password_is_one_line_and_retried(self):
        db = box_db("box-password")
        where = fr.folder("broker-password")
        users = os.path.join(where, "users")
        subprocess.run(["mosquitto_passwd", "-b", "-c", users, "box-1", "right"], check=True)
        os.chmod(users, 0o644)
        secret = os.path.join(fr.folder("fwd-password"), "password")
        with open(secret, "w") as f:
            f.write("wrong\n")
        os.chmod(secret, 0o600)
        with fr.Broker("broker-password", extra="password_file %s\n" % users, anonymous=False) \
                as broker:
            fwd = fr.Forwarder("fwd-password", db, user="box-1", password_file=secret).start()
            try:
                fr.wait_until(lambda: broker.text().count("Sending CONNACK to 127.0.0.1 (0, 135)")
                              >= 3, 30,
                              message=lambda: "three refused tries:\n" + broker.text())
                refused = [line for line in fwd.text().splitlines() if "refused" in line]
                self.assertEqual(refused, [
                    "torvo-forward: the broker 127.0.0.1:1883 refused the connection: Not "
                    "authorized (user box-1); trying again, at longer intervals up to 2 s"])
                self.assertEqual(fwd.acked(), {})
            finally:
                fwd.stop()
            with open(secret, "w") as f:
                f.write("right\n")
            with fr.Subscriber(args=["-u", "box-1", "-P", "right"]) as sub, \
                    fr.Forwarder("fwd-password", db, user="box-1", password_file=secret):
                sub.wait_ids("features", range(1, 201))

    def test_unknown_host_is_one_line(self):
        fwd = fr.Forwarder("fwd-nohost", box_db("box-nohost"), broker_host="broker.invalid")
        with fwd:
            fwd.wait_text("cannot find the broker's host broker.invalid (name lookup failed); "
                          "trying again")
            self.assertIsNone(fwd.proc.poll())

    def test_tls_with_a_test_ca(self):
        db = box_db("box-tls")
        where = fr.folder("pki")
        ca = make_ca(where, "fleet-ca")
        other_ca = make_ca(where, "other-ca")
        server = issue(where, "broker", ca, "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        client = issue(where, "box-1", ca, "extendedKeyUsage=clientAuth\n")
        extra = ("listener %d 127.0.0.1\ncafile %s\ncertfile %s\nkeyfile %s\n"
                 "require_certificate true\n" % (TLS_PORT, ca[0], server[0], server[1]))
        tls = {"broker_port": TLS_PORT, "tls_cert_file": client[0], "tls_key_file": client[1]}
        with fr.Broker("broker-tls", extra=extra):
            wrong = fr.Forwarder("fwd-wrong-ca", db, tls_ca_file=other_ca[0], **tls)
            with wrong:
                wrong.wait_text("TLS with the broker 127.0.0.1:8883 failed: ")
                wrong.wait_text("certificate verify failed")
            self.assertEqual(wrong.text().count("TLS with the broker"), 1, wrong.text())
            self.assertEqual(wrong.acked(), {})
            sub_tls = ["-p", str(TLS_PORT), "--cafile", ca[0], "--cert", client[0], "--key",
                       client[1]]
            with fr.Subscriber(args=sub_tls) as sub, \
                    fr.Forwarder("fwd-tls", db, tls_ca_file=ca[0], **tls):
                sub.wait_ids("features", range(1, 201))
                sub.wait_ids("alarms", range(1, 101))

    def test_settings_refused_at_start(self):
        db = box_db("box-settings", rows=1)
        secret = os.path.join(fr.folder("fwd-mode"), "password")
        with open(secret, "w") as f:
            f.write("secret\n")
        os.chmod(secret, 0o640)
        cases = [
            ("fwd-mode", {"user": "box-1", "password_file": secret},
             "the password file %s has mode 0640: it must be a plain file only its owner can "
             "read (chmod 600)" % secret),
            ("fwd-unset", {"box": None},
             "names no box and site yet: set them and the broker, then systemctl enable --now "
             "torvo-forward"),
            ("fwd-unknown", {"batch_size": 10}, "unknown key batch_size"),
            ("fwd-level", {"site": "plant/a"}, "box and site must be at most 64 characters"),
            ("fwd-range", {"in_flight": 0}, "in_flight must be a whole number from 1 to 1000"),
        ]
        for where, settings, line in cases:
            with self.subTest(where):
                status, err = fr.Forwarder(where, db, **settings).run()
                self.assertEqual(status, 78, err)
                self.assertIn(line, err)
                self.assertEqual(len(err.splitlines()), 1, err)


if __name__ == "__main__":
    fr.main()
