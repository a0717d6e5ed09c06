#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

packets: every identifier of the dispatch table as a valid datagram, plus
handshakes, race restarts and short races with cars alongside, in the
framing of packets_target.cpp. insim9: every InSim 9 packet the program
handles, handshakes, players joining and leaving, and 48-car races, in the
framing of insim9_target.cpp. settings: config files of several shapes
behind the header of settings_target.cpp. sound: tiny WAV images, valid
and refused. Run it again after changing a framing; it replaces only the
files it writes (names start with "seed-").
"""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


# --- packets ---------------------------------------------------------------

CONNECT = {"idle": 0, "connecting": 1, "connected": 2, "reconnect": 3}
TRACKS = {"KY1": 0, "KY1R": 1, "BL1": 2, "KY2": 3}


def header(state="connected", auto_reconnect=True, prediction=True, announced=True, oval_only=False,
           race=True, players=True, track="BL1", sounds=0, trace=False, wrap=False, play=1, own=0,
           count=3, seed=0, model_seed=0, direct=False, spotting=None):
    h0 = (CONNECT[state] | (auto_reconnect << 2) | ((not prediction) << 3) | (announced << 4)
          | (oval_only << 5) | (race << 6) | (players << 7))
    h1 = TRACKS[track] | (sounds << 2) | (trace << 4) | (wrap << 5) | (play << 6)
    h4 = 0x80 if spotting else 0
    out = bytes([h0, h1, own, count, h4, seed, model_seed, int(direct)])
    if spotting:
        out += struct.pack("<7i", *spotting)
    return out


def dgram(b):
    return struct.pack("<H", len(b)) + b


def tick(ms):
    return struct.pack("<H", 0x8000 | ms)


RECEIVE_ERROR = struct.pack("<H", 0xFFFF)


def acked(ident, length, value):
    p = bytearray(length)
    p[0:4] = ident.encode() + b"\0"
    p[4] = length // 4
    struct.pack_into("<H", p, length - 2, value)
    return bytes(p)


def sta(own=0, count=3, race=1, track="BL1", flags=0):
    p = bytearray(28)
    p[0:4] = b"STA\0"
    struct.pack_into("<H", p, 8, flags)
    p[11] = own
    p[12] = count
    p[15] = race
    t = track.encode()
    p[20:20 + len(t)] = t
    return bytes(p)


def npl(index, car, name="Driver"):
    p = bytearray(100)
    p[0:4] = b"NPL\0"
    n = name.encode()[:31]
    p[28:28 + len(n)] = n
    c = car.encode()[:35]
    p[60:60 + len(c)] = c
    p[96] = index
    return bytes(p)


KMH100 = 9102  # raw speed of about 100 km/h


def car(x_m=0.0, y_m=0.0, speed=KMH100, direction=0, heading=0, ang_vel=0):
    return (b"\x01\x02\x03\x04" + struct.pack("<ii", int(x_m * 65536), int(y_m * 65536)) + b"\x05\x06\x07\x08"
            + struct.pack("<HHHh", speed, direction, heading, ang_vel))


def mci(cars, total=None, first=0):
    p = bytearray(204)
    p[0:4] = b"MCI\0"
    p[8] = len(cars) + first if total is None else total
    p[9] = first
    for i, c in enumerate(cars[:8]):
        p[12 + 24 * i:36 + 24 * i] = c
    return bytes(p)


def packets():
    alongside_right = mci([car(), car(x_m=3.0), car(x_m=100.0)])
    alongside_left = mci([car(), car(x_m=-3.0), car(x_m=100.0)])
    three_wide = mci([car(), car(x_m=3.0), car(x_m=-3.0)])
    all_clear = mci([car(), car(x_m=60.0), car(x_m=-60.0)])

    # Every identifier of the dispatch table, valid, in a connected race.
    table = [("LAP", 60), ("NCN", 60), ("CNL", 56), ("PLP", 56), ("PLL", 56), ("CPR", 88), ("REN", 8),
             ("CLR", 8), ("SPX", 12), ("RES", 108), ("REO", 36), ("RST", 20), ("ACK", 8)]
    for i, (ident, length) in enumerate(table):
        write("packets", ident.lower(), header() + dgram(acked(ident, length, 0x0201 + i)))
    write("packets", "npl", header(players=False) + dgram(npl(1, "XF GTI")))
    write("packets", "mci", header() + dgram(alongside_right))
    write("packets", "sta", header(state="connecting", announced=False, race=False) + dgram(sta()))

    # Handshake, players answering their requests, then a race.
    write("packets", "handshake-race",
          header(state="connecting", announced=False, race=False, players=False)
          + dgram(sta(count=3)) + dgram(npl(0, "XR GT TURBO", "Own")) + dgram(npl(1, "FZ50 GTR"))
          + dgram(npl(2, "UNKNOWN")) + tick(100) + dgram(alongside_right) + tick(200) + dgram(all_clear))
    write("packets", "reconnect-handshake",
          header(state="connecting", announced=True, race=False) + dgram(sta(track="KY1")))
    write("packets", "sta-reconnect", header(state="reconnect") + dgram(sta(track="KY1R", flags=0x1004)))
    write("packets", "rst-no-reconnect", header(auto_reconnect=False) + dgram(acked("RST", 20, 7)))

    # Short races: a car arrives on a side, stays (still there), leaves.
    for track in ("BL1", "KY1", "KY1R"):
        for name, side in (("right", alongside_right), ("left", alongside_left), ("middle", three_wide)):
            write("packets", "race-%s-%s" % (name, track.lower()),
                  header(track=track, play=2) + dgram(side) + tick(1000) + dgram(side) + tick(3000)
                  + dgram(side) + tick(500) + dgram(all_clear))
    write("packets", "race-right-to-middle-to-left",
          header(play=1, seed=77) + dgram(alongside_right) + tick(300) + dgram(three_wide) + tick(300)
          + dgram(alongside_left) + tick(300) + dgram(all_clear))
    write("packets", "race-trace-wrap",
          header(trace=True, wrap=True, play=3) + dgram(alongside_right) + tick(4000) + dgram(alongside_right))
    write("packets", "race-oval-only",
          header(oval_only=True, track="KY2") + dgram(alongside_right))
    write("packets", "race-no-prediction-direct",
          header(prediction=False, direct=True, sounds=2) + dgram(three_wide) + dgram(all_clear))
    write("packets", "race-own-out-of-table", header(own=40) + dgram(alongside_right))
    write("packets", "race-slow-spinning",
          header() + dgram(mci([car(speed=100), car(x_m=3.0)])) + dgram(mci([car(ang_vel=3000), car(x_m=3.0)])))
    write("packets", "race-settings",
          header(spotting=[10, 0, 200, 200, 180, 100, 1000]) + dgram(alongside_left) + tick(150)
          + dgram(alongside_left))

    # A set of twelve cars in two packets, and a set past the table's end.
    twelve = [car(x_m=3.0 * (i - 6), y_m=0.5 * i) for i in range(12)]
    write("packets", "mci-twelve",
          header(count=12) + dgram(mci(twelve[:8], total=12, first=0)) + dgram(mci(twelve[8:], total=12, first=8)))
    write("packets", "mci-past-table",
          header(count=40) + dgram(mci([car(x_m=3.0)] * 8, total=40, first=28)))

    # What is refused: a bad identifier, short receives, wrong lengths, an
    # unknown identifier, a datagram longer than the receive buffer.
    write("packets", "refused",
          header() + dgram(b"LAPX" + bytes(56)) + dgram(b"LA") + RECEIVE_ERROR + dgram(acked("LAP", 59, 5))
          + dgram(b"ZZZ\0" + bytes(12)) + dgram(acked("ACK", 600, 9)) + dgram(mci([car()])[:200]))


# --- insim9 ------------------------------------------------------------------

def header9(state="connected", auto_reconnect=True, prediction=True, announced=True, oval_only=False,
            race=True, players=False, track="BL1", sounds=0, trace=False, wrap=False, play=1, viewed=1,
            nump=3, joined=3, records=False, set_open=False, seed=0, first_plid=0, direct=False,
            unnamed=False, cycle=False, pits=False, timeouts=False, age=0):
    h0 = (CONNECT[state] | (auto_reconnect << 2) | ((not prediction) << 3) | (announced << 4)
          | (oval_only << 5) | (race << 6) | (players << 7))
    h1 = TRACKS[track] | (sounds << 2) | (trace << 4) | (wrap << 5) | (play << 6)
    h4 = (joined & 0x3F) | (records << 6) | (set_open << 7)
    h7 = int(direct) | (unnamed << 1) | (cycle << 2) | (pits << 3) | (timeouts << 4) | (age << 5)
    return bytes([h0, h1, viewed, nump, h4, seed, first_plid, h7])


def pkt9(ptype, body=b"", reqi=0, byte3=0):
    p = bytes([0, ptype, reqi, byte3]) + body
    assert len(p) % 4 == 0
    return bytes([len(p) // 4]) + p[1:]


ISI9, VER9, TINY9, STA9, RST9, CNL9, NPL9, PLP9, PLL9, TOC9, MCI9 = 1, 2, 3, 5, 17, 19, 21, 22, 23, 31, 38
TINY_SUBTYPES = {"none": 0, "ver": 1, "close": 2, "ping": 3, "reply": 4, "sst": 7, "mpe": 9, "ren": 11,
                 "clr": 12, "npl": 14, "mci": 17, "rst": 19}


def ver9(insim=9, version=b"0.7F", product=b"S3", reqi=1):
    return pkt9(VER9, version.ljust(8, b"\0") + product.ljust(6, b"\0") + bytes([insim, 0]), reqi)


def ver9_old():
    # A game older than 0.7A counts bytes in its size byte.
    p = bytearray(ver9(insim=4, version=b"0.6U"))
    p[0] = 20
    return bytes(p)


def tiny9(sub, reqi=0):
    return pkt9(TINY9, b"", reqi, TINY_SUBTYPES[sub])


def sta9(viewed=1, nump=3, race=1, track="BL1", flags=0, reqi=0):
    body = bytearray(24)
    struct.pack_into("<fH", body, 0, 1.0, flags)
    body[7] = viewed
    body[8] = nump
    body[9] = 1
    body[11] = race
    t = track.encode()
    body[16:16 + len(t)] = t
    return pkt9(STA9, bytes(body), reqi)


def npl9(plid, cname=b"XFG\0", ucid=0, name=b"Driver", nump=3, reqi=0):
    body = bytearray(72)
    body[0] = ucid
    body[4:4 + len(name[:24])] = name[:24]
    body[28:36] = b"FG" + str(plid).encode().ljust(6, b"X")  # plate, no NUL
    body[36:40] = cname
    body[40:44] = b"skin"
    body[69] = nump
    return pkt9(NPL9, bytes(body), reqi, plid)


def rst9(nump=3, track="BL1", reqi=0):
    body = bytearray(24)
    body[0] = 5
    body[2] = nump
    t = track.encode()
    body[4:4 + len(t)] = t
    struct.pack_into("<H", body, 14, 200)
    return pkt9(RST9, bytes(body), reqi)


def comp_car(plid, x_m=0.0, y_m=0.0, speed=9830, direction=0, heading=0, ang_vel=0, info=0, node=0, lap=1):
    return struct.pack("<HHBBBBiiiHHHh", node, lap, plid, plid, info, 0, int(x_m * 65536), int(y_m * 65536), 0,
                       speed, direction, heading, ang_vel)


def mci9(cars):
    return pkt9(MCI9, b"".join(cars), 0, len(cars))


def set9(cars):
    """A set of CompCar records in packets of 16, FIRST on the first record, LAST on the last."""
    cars = list(cars)
    out = []
    for i in range(0, len(cars), 16):
        part = []
        for j, c in enumerate(cars[i:i + 16]):
            c = bytearray(c)
            if i + j == 0:
                c[6] |= 0x40
            if i + j == len(cars) - 1:
                c[6] |= 0x80
            part.append(bytes(c))
        out.append(mci9(part))
    return out


def field(n, left=None, right=None, plid0=1):
    """n cars: the own car (PLID plid0) at the origin, the others in lanes ahead and behind."""
    cars = [comp_car(plid0)]
    for i in range(1, n):
        x = ((i % 4) * 3.5 - 5.25)
        y = (i // 4 + 1) * 12.0 * (1 if i % 2 else -1)
        cars.append(comp_car(plid0 + i, x, y))
    if left is not None:
        cars[1] = comp_car(plid0 + 1, -3.0, left)
    if right is not None and n > 2:
        cars[2] = comp_car(plid0 + 2, 3.0, right)
    return cars


def frame(*datagrams):
    return b"".join(dgram(d) if isinstance(d, bytes) else d for d in datagrams)


def insim9_seeds():
    w = lambda name, data: write("insim9", name, data)
    w("ver", header9(state="connecting", announced=False, race=False) + frame(ver9()))
    w("ver-older", header9(state="connecting", announced=False, race=False) + frame(ver9(insim=8, version=b"0.6U")))
    w("ver-newer", header9(state="connecting", race=False) + frame(ver9(insim=10, version=b"0.8A")))
    w("ver-byte-size", header9(state="connecting", announced=False, race=False) + frame(ver9_old(), ver9_old()))
    for sub in TINY_SUBTYPES:
        reqi = 1 if sub in ("ping", "reply", "ver", "sst", "npl") else 0
        w("tiny-" + sub, header9(players=True, records=True) + frame(tiny9(sub, reqi)))
    w("tiny-none-reqi", header9() + frame(tiny9("none", 7)))
    w("sta-connecting", header9(state="connecting", announced=False, race=False) + frame(sta9()))
    w("sta-connected", header9() + frame(sta9(track="KY1R", flags=0x0004)))
    w("sta-reconnect", header9(state="reconnect") + frame(sta9(track="KY1", flags=0x1000)))
    w("sta-idle-announced", header9(state="idle", race=False) + frame(sta9(race=0, flags=0x0100)))
    w("npl-official", header9(players=False) + frame(npl9(1, b"XFG\0"), npl9(2, b"FZ5\0"), npl9(3, b"BF1\0")))
    w("npl-fbm", header9(players=False) + frame(npl9(4, b"FBM\0", name=b"^1Colour^7Name")))
    w("npl-mod", header9(players=False) + frame(npl9(5, bytes([0x12, 0xB4, 0x5C, 0x00])),
                                                npl9(6, bytes([0xFF, 0xFF, 0xFF, 0xFF]))))
    w("npl-join-request", header9(players=False) + frame(npl9(7, nump=0)))
    w("npl-long-name", header9(players=False) + frame(npl9(8, name=b"N" * 24)))
    w("npl-again-after-pit", header9(players=True, joined=3, records=True)
      + frame(pkt9(PLP9, b"", 0, 2), npl9(2, b"XRT\0", ucid=1)))
    w("plp", header9(players=True, records=True) + frame(pkt9(PLP9, b"", 0, 2)))
    w("pll", header9(players=True, records=True) + frame(pkt9(PLL9, b"", 0, 3)))
    w("cnl", header9(players=True, joined=20, records=True) + frame(pkt9(CNL9, bytes([2, 0, 0, 0]), 0, 1)))
    w("toc", header9(players=True, records=True) + frame(pkt9(TOC9, bytes([1, 5, 0, 0]), 0, 2)))
    w("rst", header9(players=True, records=True) + frame(rst9()))
    w("rst-no-reconnect", header9(auto_reconnect=False, players=True) + frame(rst9(track="KY1")))
    w("rst-idle", header9(state="idle", race=False) + frame(rst9(reqi=1)))

    # Car positions: 1, 16 and (refused) 17 records, FIRST and LAST bits.
    one = comp_car(1, info=0xC0)
    w("mci-1", header9(players=True, joined=1, nump=1) + frame(mci9([one])))
    sixteen = set9(field(16, left=0.5))
    w("mci-16", header9(players=True, joined=16, nump=16) + frame(*sixteen))
    seventeen = [comp_car(i + 1, info=(0x40 if i == 0 else 0) | (0x80 if i == 16 else 0)) for i in range(17)]
    w("mci-17", header9(players=True, joined=17, nump=17) + frame(mci9(seventeen)))
    w("mci-no-last", header9(players=True) + frame(mci9([comp_car(1, info=0x40), comp_car(2, -3.0, 0.5)])))
    w("mci-unnamed", header9(players=False) + frame(*set9(field(3, left=0.5))) + tick(500)
      + frame(*set9(field(3, left=0.5))) + tick(600) + frame(*set9(field(3, left=0.5))))
    w("mci-48", header9(players=True, joined=48, nump=48, track="KY1") + frame(*set9(field(48, left=0.5, right=-0.5))))

    # Handshake, players answering the request, then a race with a car
    # coming alongside, staying, and leaving.
    race = [set9(field(4, left=40.0)), set9(field(4, left=0.5)), set9(field(4, left=0.5)), set9(field(4, left=60.0))]
    w("handshake-race",
      header9(state="connecting", announced=False, race=False, play=2)
      + frame(ver9(), sta9(viewed=1, nump=4, track="KY1"), npl9(1, b"XFG\0"), npl9(2, b"XRG\0", ucid=1),
              npl9(3, b"FZ5\0", ucid=2), npl9(4, b"FBM\0", ucid=3))
      + tick(100) + frame(*race[0]) + tick(100) + frame(*race[1]) + tick(3000) + frame(*race[2])
      + tick(100) + frame(*race[3]))
    w("race-three-wide-ky1r", header9(players=True, joined=4, track="KY1R", play=1)
      + frame(*set9(field(4, left=0.5, right=-0.5))) + tick(100) + frame(*set9(field(4))))
    w("race-lost-last", header9(players=True, joined=20, nump=20)
      + frame(set9(field(20, left=0.5))[0]) + tick(100) + frame(*set9(field(20, left=0.5))))
    w("race-oval-only", header9(oval_only=True, track="KY2", players=True, records=True)
      + frame(*set9(field(3, left=0.5))))
    w("race-paused", header9(players=True, records=True)
      + frame(sta9(flags=0x0004)) + frame(*set9(field(3, left=0.5))))

    # Full roster: a newcomer while everyone is live, then after a minute.
    w("full-roster", header9(players=True, joined=48, nump=48, records=True)
      + frame(npl9(200, b"XFG\0"), *set9([comp_car(201)])) + tick(0x7FFF) + tick(0x7FFF)
      + frame(npl9(202, b"RB4\0"), *set9([comp_car(203)])))
    w("full-roster-idle", header9(players=True, joined=48, records=True, age=3, first_plid=100)
      + frame(npl9(5, b"LX6\0"), *set9(field(2))))
    w("records-only", header9(players=True, joined=9, records=True, unnamed=True, pits=True)
      + frame(*set9(field(9, left=0.5))) + tick(1500) + frame(*set9(field(9, left=0.5))))
    w("set-open", header9(players=True, joined=6, records=True, set_open=True) + frame(mci9([comp_car(1, info=0x80)])))
    w("wrap", header9(wrap=True, players=True, records=True, cycle=True, play=3)
      + frame(*set9(field(3, left=0.5))) + tick(4000) + frame(*set9(field(3, left=0.5))) + tick(21000)
      + frame(tiny9("none")) + tick(0x7FFF))
    w("keep-alive", header9(cycle=True, race=False) + tick(20001) + tick(19999) + tick(2) + frame(tiny9("none")))
    w("timeouts", header9(state="connecting", race=False, timeouts=True) + tick(3001) + tick(3001) + tick(3001))
    w("direct", header9(direct=True, players=True, records=True, trace=True, sounds=2)
      + frame(*set9(field(3, right=0.5))) + RECEIVE_ERROR + frame(*set9(field(3))))

    # What is refused: a size byte that disagrees, short datagrams, a known
    # type in a wrong length, an unknown type, an over-long datagram.
    bad_size = bytearray(sta9())
    bad_size[0] = 8
    w("refused", header9(state="connecting", announced=False)
      + frame(bytes(bad_size), b"\x01\x03", bytes([2, TINY9, 0, 0, 0, 0, 0, 0]), pkt9(RST9, bytes(20)),
              pkt9(99, bytes(8)), bytes([255, MCI9, 0, 36]) + bytes(1016), bytes(1100), pkt9(NPL9, bytes(68), 0, 1))
      + RECEIVE_ERROR)


# --- settings ----------------------------------------------------------------

def settings_header(cap=128, section=0, key=0, default=2, load=True, steps=0):
    return struct.pack("<H", cap) + bytes([section, key, default | (0xC0 if load else 0), steps])


FULL_CONFIG = (b"[main]\naddress=192.168.1.20\ndestPort=29999\nsrcPort=30000\nadminPass=secret\n"
               b"autoReconnectOnRestart=1\nautorunLFS=0\nLFSpath=C:\\LFS\\LFS.exe\n\n[spotting]\n"
               b"maxXDistance=23\nminSpeed=25\nmaxSpeedDiffFaster=75\nmaxSpeedDiffSlower=75\n"
               b"maxAngleDiff=30\nstillThereInterval=2500\nprediction=400\novalOnly=0\n")


def settings():
    write("settings", "full", settings_header() + FULL_CONFIG)
    write("settings", "full-crlf-port", settings_header(cap=16, key=1) + FULL_CONFIG.replace(b"\n", b"\r\n"))
    write("settings", "spotting-prediction", settings_header(section=1, key=13) + FULL_CONFIG)
    write("settings", "partial", settings_header(key=3) + b"[main]\naddress=10.0.0.1\n")
    write("settings", "empty", settings_header(cap=0))
    write("settings", "odd-values",
          settings_header(cap=5, section=2, key=17, default=3)
          + b"; comment\n# other\n  [ MAIN ]  trailing\n  ADDRESS  =  \"quoted text\"  \n"
            b"destPort=0x7531\nsrcPort=-1\nadminPass='single'\nautorunLFS=  +2junk\nLFSpath=\n"
            b"[main]\naddress=second section\n")
    write("settings", "numbers",
          settings_header(section=1, key=7)
          + b"[spotting]\nmaxXDistance=4294967297\nminSpeed=2147483648\nmaxSpeedDiffFaster=-0x10\n"
            b"maxSpeedDiffSlower=\"12\"\nmaxAngleDiff= \nstillThereInterval=0x\nprediction=007\novalOnly=x\n")
    write("settings", "nul-and-no-newline",
          settings_header(cap=300, key=0) + b"[main]\nadd\0ress=x\naddress=a\0b\nsrcPort=1")
    long_value = b"v" * 5000
    write("settings", "long-line",
          settings_header(cap=300, key=6, steps=250) + b"[main]\nLFSpath=" + long_value + b"\naddress=" + b"a" * 200 + b"\n")
    # A value that straddles the reader's 4096-byte chunks.
    pad = b";" + b"p" * (4096 - 12) + b"\n"
    write("settings", "chunk-boundary", settings_header(key=0) + b"[main]\n" + pad + b"address=boundary\n")


# --- sound -------------------------------------------------------------------

def wav(fmt=None, data=b"\x80\x81", extra=b"", order="fmt-data"):
    if fmt is None:
        fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
    fmt_chunk = b"fmt " + struct.pack("<I", len(fmt)) + fmt + (b"\0" if len(fmt) % 2 else b"")
    data_chunk = b"data" + struct.pack("<I", len(data)) + data
    chunks = fmt_chunk + extra + data_chunk if order == "fmt-data" else data_chunk + fmt_chunk
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def sound():
    write("sound", "pcm8-mono", wav())
    write("sound", "pcm16-stereo", wav(struct.pack("<HHIIHH", 1, 2, 22050, 88200, 4, 16), bytes(16)))
    write("sound", "float32", wav(struct.pack("<HHIIHHH", 3, 1, 8000, 32000, 4, 32, 0), bytes(8)))
    write("sound", "list-chunk-odd", wav(extra=b"LIST" + struct.pack("<I", 3) + b"abc\0"))
    write("sound", "data-before-fmt", wav(order="data-fmt"))
    write("sound", "short-fmt", wav(fmt=bytes(14)))
    write("sound", "data-too-long", wav()[:-1])
    write("sound", "riff-only", b"RIFF\0\0\0\0WAVE")
    write("sound", "not-riff", b"RIFX" + bytes(40))
    write("sound", "empty", b"")


def main():
    packets()
    insim9_seeds()
    settings()
    sound()
    return 0


if __name__ == "__main__":
    sys.exit(main())
