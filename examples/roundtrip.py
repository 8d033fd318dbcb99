#!/usr/bin/env python3
"""Encrypts a buffer into a morvex container and decrypts it again through
the installed shared library libmorvexenc.so.2, from Python with ctypes
(standard library only); a wrong passphrase is refused, and its result
text from morvexenc_strerror is printed on standard error.

The library is loaded by its soname, as the dynamic loader finds it (the
ldconfig cache, or LD_LIBRARY_PATH for a library outside the default path);
MORVEXENC_LIBRARY names another file to load.  With a file name as its
argument it also writes the container there, for morvex(1) to decrypt with
the passphrase "example passphrase"."""

import ctypes
import os
import sys

MESSAGE = b"Attack at dawn; bring the blue umbrella.\n"
PASSPHRASE = b"example passphrase"
# MORVEXENC_RESULT_OK, MORVEXENC_RESULT_ERR_PASSPHRASE and
# MORVEXENC_OVERHEAD (header and trailer around the ciphertext) of the
# header.
MORVEXENC_RESULT_OK = 0
MORVEXENC_RESULT_ERR_PASSPHRASE = 11
MORVEXENC_OVERHEAD = 128


class Params(ctypes.Structure):
    """struct morvexenc_params of <morvex/morvexenc.h>."""
    _fields_ = [
        ("maxmem", ctypes.c_size_t),
        ("maxmemfrac", ctypes.c_double),
        ("maxtime", ctypes.c_double),
        ("logN", ctypes.c_int),
        ("r", ctypes.c_uint32),
        ("p", ctypes.c_uint32),
    ]


def load():
    lib = ctypes.CDLL(os.environ.get("MORVEXENC_LIBRARY", "libmorvexenc.so.2"))
    u8p = ctypes.POINTER(ctypes.c_uint8)
    lib.morvexenc_buf.argtypes = [u8p, ctypes.c_size_t, u8p, u8p,
                                  ctypes.c_size_t, ctypes.POINTER(Params),
                                  ctypes.c_int, ctypes.c_int]
    lib.morvexenc_buf.restype = ctypes.c_int
    lib.morvexdec_buf.argtypes = [u8p, ctypes.c_size_t, u8p,
                                  ctypes.POINTER(ctypes.c_size_t), u8p,
                                  ctypes.c_size_t, ctypes.POINTER(Params),
                                  ctypes.c_int, ctypes.c_int]
    lib.morvexdec_buf.restype = ctypes.c_int
    lib.morvexenc_strerror.argtypes = [ctypes.c_int]
    lib.morvexenc_strerror.restype = ctypes.c_char_p
    return lib


def buffer(data):
    return (ctypes.c_uint8 * len(data)).from_buffer_copy(data)


def decrypt(lib, container, passphrase):
    """Returns (result code, plaintext)."""
    # Decryption reads the cost from the container; these are its limits.
    limits = Params()
    lib.morvexenc_params_dec_default(ctypes.byref(limits))
    plain = (ctypes.c_uint8 * (len(container) - MORVEXENC_OVERHEAD))()
    outlen = ctypes.c_size_t(0)
    pw = buffer(passphrase)
    rc = lib.morvexdec_buf(container, len(container), plain,
                           ctypes.byref(outlen), pw, len(passphrase),
                           ctypes.byref(limits), 0, 0)
    return rc, bytes(plain[:outlen.value])


def main():
    lib = load()
    # The tool's limits, with a small explicit cost (N = 4096, r = 8,
    # p = 1: 4 MiB).
    cost = Params()
    lib.morvexenc_params_enc_default(ctypes.byref(cost))
    cost.logN, cost.r, cost.p = 12, 8, 1
    container = (ctypes.c_uint8 * (len(MESSAGE) + MORVEXENC_OVERHEAD))()
    rc = lib.morvexenc_buf(buffer(MESSAGE), len(MESSAGE), container,
                           buffer(PASSPHRASE), len(PASSPHRASE),
                           ctypes.byref(cost), 0, 0)
    if rc != MORVEXENC_RESULT_OK:
        sys.exit("roundtrip.py: morvexenc_buf: %s"
                 % lib.morvexenc_strerror(rc).decode())

    rc, plain = decrypt(lib, container, PASSPHRASE)
    if rc != MORVEXENC_RESULT_OK:
        sys.exit("roundtrip.py: morvexdec_buf: %s"
                 % lib.morvexenc_strerror(rc).decode())
    if plain != MESSAGE:
        sys.exit("roundtrip.py: decrypted text differs")

    rc, _ = decrypt(lib, container, b"wrong")
    if rc != MORVEXENC_RESULT_ERR_PASSPHRASE:
        sys.exit("roundtrip.py: wrong passphrase not refused")
    print("wrong passphrase: %s" % lib.morvexenc_strerror(rc).decode(),
          file=sys.stderr)

    if len(sys.argv) > 1:
        with open(sys.argv[1], "wb") as f:
            f.write(bytes(container))

    sys.stdout.write(MESSAGE.decode())


if __name__ == "__main__":
    main()
