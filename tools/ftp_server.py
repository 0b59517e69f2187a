#!/usr/bin/python3
"""A loopback FTP site for tests and the demonstration.

Serves one folder to one user on 127.0.0.1 at a free port (printed as the first line on
standard output). Faults on request:

    --perm              MKD and DELE are refused
    --throttle BPS      data connections run at about BPS bytes a second
    --stall-after N     a data connection stops moving after N bytes and stays open
    --drop-after N      after N bytes of a data connection both connections are cut
    --refuse-retr NAME  RETR of that file name is answered 550
    --break-retr NAME   RETR of that file name: the data connection is closed half way and
                        the transfer answered 426, the control connection kept
    --break-times N     only the first N RETRs of that file are broken (0: every one)
    --hostile           listings also name files that would escape the folder
    --no-mlsd           MLSD is not offered (clients fall back to LIST)
    --log FILE          every command received is appended to FILE, one a line
    --other-user NAME PASSWORD ROOT
                        one more user, served the folder ROOT (repeatable)
    --tls CERT KEY      AUTH TLS is required on control and data connections
    --silent-quit       QUIT is never answered and the connection kept open
    --late-dele S       each DELE is carried out at once and answered S seconds late
    --late-226 S        each "226" that ends a transfer or a listing is sent S seconds late
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS, FilesystemError
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

HOSTILE_NAMES = ["../evil.txt", "..\\evil.txt", "/tmp/evil.txt", "x" * 296 + ".txt", "a\x01.txt"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="logger")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--perm", action="store_true")
    ap.add_argument("--throttle", type=int, default=0)
    ap.add_argument("--stall-after", type=int, default=-1)
    ap.add_argument("--drop-after", type=int, default=-1)
    ap.add_argument("--refuse-retr", default=None)
    ap.add_argument("--break-retr", default=None)
    ap.add_argument("--break-times", type=int, default=0)
    ap.add_argument("--hostile", action="store_true")
    ap.add_argument("--no-mlsd", action="store_true")
    ap.add_argument("--log", default=None)
    ap.add_argument("--other-user", nargs=3, action="append", default=[], metavar=("NAME", "PASSWORD", "ROOT"))
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--silent-quit", action="store_true")
    ap.add_argument("--late-dele", type=float, default=0)
    ap.add_argument("--late-226", type=float, default=0)
    args = ap.parse_args()
    logging.basicConfig(level=logging.WARNING)

    perm = "elrafwMT" if args.perm else "elradfmwMT"
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm=perm)
    for name, password, root in args.other_user:
        authorizer.add_user(name, password, os.path.abspath(root), perm=perm)

    broken = [0]  # RETRs of the file to break so far, over all sessions

    class FaultyData:
        """Counts the bytes of one data connection and stalls or cuts it on request."""

        def _limit(self, n):
            moved = getattr(self, "_moved", 0) + n
            self._moved = moved
            if args.drop_after >= 0 and moved >= args.drop_after:
                cmd = self.cmd_channel
                self.close()
                cmd.close()
                return True
            return False

        def _stalled(self):
            if args.stall_after >= 0 and getattr(self, "_moved", 0) >= args.stall_after:
                self.del_channel()
                return True
            return False

        def _broken(self, n):
            """Closes a transfer chosen to break once half of it has gone, answering 426."""
            cut = getattr(self.cmd_channel, "_cut_at", -1)
            if cut < 0 or getattr(self, "_moved", 0) < cut:
                return False
            self.cmd_channel._cut_at = -1
            self.transfer_finished = False
            self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
            self.close()
            return True

        def send(self, data):
            if self._stalled():
                return 0
            cut = getattr(self.cmd_channel, "_cut_at", -1)
            if cut >= 0:
                data = data[:max(1, cut - getattr(self, "_moved", 0))]
            room = []
            if args.stall_after >= 0:
                room.append(args.stall_after - getattr(self, "_moved", 0))
            if args.drop_after >= 0:
                room.append(args.drop_after - getattr(self, "_moved", 0))
            if room:
                data = data[:max(1, min(room))]
            n = super().send(data)
            if self._limit(n):
                return 0
            self._broken(n)
            return n

        def recv(self, size):
            chunk = super().recv(size)
            if self._limit(len(chunk)):
                return b""
            self._stalled()
            return chunk

    class DataHandler(FaultyData, ThrottledDTPHandler):
        read_limit = args.throttle
        write_limit = args.throttle

    class SortedFS(AbstractedFS):
        """Lists a folder in name order, so that tests know which file comes first."""

        def listdir(self, path):
            return sorted(super().listdir(path))

    class HostileFS(SortedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            yield from super().format_list(basedir, listing, ignore_err)
            if basedir == self.ftp2fs(self.cwd):
                for name in HOSTILE_NAMES:
                    yield ("-rw-r--r--   1 owner    group           4 Jan 01 12:00 %s\r\n" % name).encode(
                        "utf8", self.cmd_channel.unicode_errors)

        def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
            yield from super().format_mlsx(basedir, listing, perms, facts, ignore_err)
            if basedir == self.ftp2fs(self.cwd):
                for name in HOSTILE_NAMES:
                    yield ("type=file;size=4;modify=20190101120000; %s\r\n" % name).encode(
                        "utf8", self.cmd_channel.unicode_errors)

    base = FTPHandler
    if args.tls:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        base = TLS_FTPHandler

        class TlsDataHandler(FaultyData, TLS_DTPHandler):
            pass

        data_handler = TlsDataHandler
    else:
        data_handler = DataHandler

    class Handler(base):
        def pre_process_command(self, line, cmd, arg):
            if args.log:
                with open(args.log, "a", encoding="utf-8", errors="replace") as log:
                    log.write(line + "\n")
            if args.silent_quit and cmd == "QUIT":
                return
            if args.no_mlsd and cmd == "MLSD":
                self.respond("500 Command \"MLSD\" not understood.")
                return
            return super().pre_process_command(line, cmd, arg)

        def ftp_DELE(self, path):
            if args.late_dele <= 0:
                return super().ftp_DELE(path)
            # Carried out at once, answered late (a site slow to confirm).
            try:
                self.run_as_current_user(self.fs.remove, path)
                answer = "250 File removed."
            except (OSError, FilesystemError) as err:
                answer = "550 %s." % getattr(err, "strerror", err)

            def later():
                if not self._closed:
                    self.respond(answer)

            self.ioloop.call_later(args.late_dele, later, _errback=lambda: None)

        def respond(self, resp, logfun=logging.debug):
            if args.late_226 > 0 and resp.startswith("226"):
                def later():
                    if not self._closed:
                        base.respond(self, resp, logfun)

                self.ioloop.call_later(args.late_226, later, _errback=lambda: None)
                return
            return super().respond(resp, logfun)

        def ftp_RETR(self, file):
            if args.refuse_retr is not None and os.path.basename(file) == args.refuse_retr:
                self.respond("550 Refused.")
                return
            self._cut_at = -1
            if args.break_retr is not None and os.path.basename(file) == args.break_retr:
                broken[0] += 1
                if args.break_times <= 0 or broken[0] <= args.break_times:
                    self._cut_at = max(1, os.path.getsize(file) // 2)
            return super().ftp_RETR(file)

    Handler.authorizer = authorizer
    Handler.dtp_handler = data_handler
    Handler.banner = "test site ready"
    Handler.timeout = 120
    Handler.abstracted_fs = HostileFS if args.hostile else SortedFS
    if args.tls:
        Handler.certfile = args.tls[0]
        Handler.keyfile = args.tls[1]
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
