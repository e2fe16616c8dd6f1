#!/usr/bin/env python3
"""Lays the two programs' logs side by side on the wall clock and prints when each stage
of a call's start was first seen, counted from Enter in the password field.

The logs must have been written below the error threshold (QUORVALE_LOG_SEVERITY), so
that their first line gives the wall-clock time of their time stamps' zero."""
import argparse
import re
import sys

# (side, stage, pattern): the first line of that side matching the pattern, after Enter.
STAGES = [
    ("ctl", "password sent (verifyPassword)", r"verifyPassword"),
    ("host", "password to check (Call received)", r"OnRequestVerifyPassword, id="),
    ("host", "accepted (acceptConnect)", r"acceptConnect"),
    ("ctl", "acceptance seen (state 2)", r"OnConnect, id=\S+, state=2\b"),
    ("ctl", "video window asked for", r"createVideoWindow"),
    ("ctl", "video window open", r"VideoWindowHost::Open, created"),
    ("host", "first frame captured", r"Deliver, first frame of the call"),
    ("host", "encoder set up", r"InitEncode, (VP|H2|AV|the prepared)"),
    ("host", "frame to the encoder", r"Encode, frame="),
    ("host", "frame encoded", r"OnEncodedImage, frame="),
    ("ctl", "frame to the decoder", r"Decode, frame="),
    ("ctl", "first frame at the window", r"remote_video, first frame queued"),
    ("ctl", "picture area bound", r"remote_video, first bind"),
    ("ctl", "first frame handed to the area", r"remote_video, first frame rendered"),
    ("ctl", "first frame drawn", r"first frame drawn"),
]

# Before Enter too: the connection's own road, for the stages that may still run then.
SETUP = [
    ("ctl", "peer connection made", r"InitializePeerConnection"),
    ("ctl", "offer sent", r'SendSioMessage, msg=\{"sdp":.*"type":"offer"'),
    ("host", "offer received", r"offer sdp="),
    ("host", "answer sent", r'SendSioMessage, msg=\{"sdp":.*"type":"answer"'),
    ("ctl", "ICE connected", r"OnIceConnectionChange.*new_state=2|IceConnectionState.*[Cc]onnected"),
    ("ctl", "DTLS connected", r"DTLS handshake complete|Dtls.*state.*[Cc]onnected"),
    ("ctl", "channel open", r"OnChannelStateChange.*open|OnStateChange.*open"),
    ("ctl", "connected (state 9)", r"OnConnect, id=\S+, state=9\b"),
    ("host", "connected (state 9)", r"OnConnect, id=\S+, state=9\b"),
    ("host", "encoder made ahead", r"PreparedEncoder, ready"),
]

LINE = re.compile(r"^\[(\d+):(\d+)\]")
ZERO = re.compile(r"utc_ms_at_zero=(\d+)")


def read(path):
    zero = None
    lines = []
    with open(path, errors="replace") as f:
        for text in f:
            m = LINE.match(text)
            if not m:
                continue
            if zero is None:
                z = ZERO.search(text)
                if z:
                    zero = int(z.group(1))
            lines.append((int(m.group(1)) * 1000 + int(m.group(2)), text))
    if zero is None:
        sys.exit(f"{path}: no wall-clock line (written at the error threshold?)")
    return [(zero + t, text) for t, text in lines]


def first(lines, pattern, after):
    rx = re.compile(pattern)
    for t, text in lines:
        if t >= after and rx.search(text):
            return t
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--enter-ns", type=int, required=True)
    ap.add_argument("--ctl", required=True)
    ap.add_argument("--host", required=True)
    args = ap.parse_args()
    enter = args.enter_ns // 1000000
    logs = {"ctl": read(args.ctl), "host": read(args.host)}
    # The connection's set-up: from the call's first line on the controller.
    start = first(logs["ctl"], SETUP[0][2], 0)
    for side, stage, pattern in SETUP:
        t = first(logs[side], pattern, start or 0)
        print(f"{side:4} {stage:36} {'na' if t is None else t - enter:>7}")
    last = enter
    # A stage of the video road counts from the screen's first frame on (the encoder may
    # have had black pictures before acceptance).
    road = None
    for side, stage, pattern in STAGES:
        after = enter if road is None else road
        t = first(logs[side], pattern, after)
        if "first frame captured" in stage and t is not None:
            road = t
        if t is None:
            print(f"{side:4} {stage:36} {'na':>7}")
            continue
        print(f"{side:4} {stage:36} {t - enter:>7}  (+{t - last})")
        last = t


main()
