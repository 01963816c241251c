#!/usr/bin/env python3
# Writes Tink.wav: a short, bright chime marking the end of a recording. A struck
# small bell: a few inharmonic partials, each decaying on its own, with a 2 ms attack.
# Run once; the WAV is committed next to this script.
import math, struct, sys, wave

RATE = 44100
LENGTH = 0.22
# (frequency Hz, amplitude, decay time constant s)
PARTIALS = [(2640.0, 0.55, 0.060), (4210.0, 0.25, 0.035), (6930.0, 0.12, 0.020), (1320.0, 0.10, 0.080)]

def sample(t):
    attack = min(1.0, t / 0.002)
    return attack * sum(a * math.exp(-t / d) * math.sin(2 * math.pi * f * t) for f, a, d in PARTIALS)

out = sys.argv[1] if len(sys.argv) > 1 else "Tink.wav"
frames = bytearray()
for i in range(int(RATE * LENGTH)):
    v = max(-1.0, min(1.0, 0.8 * sample(i / RATE)))
    frames += struct.pack("<h", int(round(v * 32767)))
with wave.open(out, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(bytes(frames))
