#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/ beside this script.

Each target reads its input as a script of records (see fuzz_support.h): single bytes and
chunks of a 2-byte little-endian length followed by the bytes. Run it after changing a
target's input form; the files it writes are kept in the tree. zip_archive takes whole zip
files, written here by Python's zipfile as a zip tool would write them. The archives of ui_archive
come from the real archive writer instead: build fuzz_ui_archive_seeds in the fuzz tree and
run it with corpus/ui_archive."""
import io
import json
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(b):
    return struct.pack('<H', len(b)) + b


def u32(v):
    return struct.pack('<I', v)


# -- protobuf wire form, enough for the call protocol's messages --
def varint(v):
    out = b''
    while True:
        byte = v & 0x7f
        v >>= 7
        if v:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def zigzag(v):
    return (v << 1) ^ (v >> 63) if v >= 0 else ((-v) << 1) - 1


def pb_uint(field, v):
    return varint(field << 3) + varint(v)


def pb_sint(field, v):
    return varint(field << 3) + varint(zigzag(v))


def pb_bytes(field, b):
    return varint(field << 3 | 2) + varint(len(b)) + b


def msg(code, body=b''):
    return struct.pack('<H', code) + body


CORPORA = {}


def seed(target, name, data):
    CORPORA.setdefault(target, {})[name] = data


# -- framing: byte 0 even: packets as chunks; odd: one message cut and joined --
seed('framing', 'whole', b'\x00' + chunk(b'\x03' + msg(1501)))
seed('framing', 'pieces', b'\x00' + chunk(b'\x00ab') + chunk(b'\x01cd') + chunk(b'\x02ef'))
seed('framing', 'restart', b'\x00' + chunk(b'\x00ab') + chunk(b'\x03cd') + chunk(b'\x02ef'))
seed('framing', 'oversize', b'\x00' + chunk(b'\x00' + b'x' * 3000) + chunk(b'\x01' + b'y' * 500)
     + chunk(b'\x02z') + chunk(b'\x03ok'))
seed('framing', 'unknown_marker', b'\x00' + chunk(b'\x07abc') + chunk(b'') + chunk(b'\x02'))
seed('framing', 'roundtrip', b'\x01' + msg(2001, b'\x08\x02'))

# -- the call protocol: op bytes (see call_protocol_fuzzer.cc) --
CODES = [1501, 1502, 1503, 1504, 1505, 1506, 1508, 1509, 1510, 1511, 1512, 1601,
         2001, 2002, 2014, 2015, 2016, 2017]


def custom(code, body=b''):
    return bytes([0, CODES.index(code)]) + chunk(body)


def input_msg(code, body=b''):
    return bytes([2, CODES.index(code)]) + chunk(body)


def device_info_ack(info):
    data = pb_bytes(1, json.dumps(info, ensure_ascii=False).encode())
    return u32(len(data)) + data


DEVICE_INFO = {
    'display': [{'name': '屏幕', 'multiple': 100, 'os': 3, 'x': 0, 'y': 0, 'width': 1920,
                 'height': 1080, 'is_primary': True, 'is_online': True}],
    'id': '200002',
    'system': {'platform': 'OSX', 'userName': 'u', 'machineName': 'm', 'domainName': 'd',
               'language': 'zh-CN'},
}

mouse_move = pb_uint(1, 2) + pb_sint(2, 100) + pb_sint(3, -5)
mouse_down = pb_uint(1, 4) + pb_uint(4, 1)
mouse_wheel = pb_uint(1, 6) + pb_sint(3, -120)
key_down = pb_uint(1, 0) + pb_uint(2, 0x24) + pb_uint(3, 0)
cursor = pb_uint(1, 7) + pb_sint(2, 3) + pb_sint(3, 4) + pb_uint(4, 2) + pb_uint(5, 2) + \
    pb_bytes(6, b'\xff' * 16)
settings = (custom(1508, pb_uint(1, 1) + pb_uint(2, 1280) + pb_uint(3, 720)) +
            custom(1509, pb_uint(1, 2)) + custom(1510, pb_uint(1, 1)) +
            custom(1511, pb_uint(1, 1)) +
            custom(1512, pb_bytes(1, b'text/plain') + pb_bytes(2, '剪贴板'.encode())) +
            custom(1601, mouse_move))

for role in ('call_host', 'call_controller'):
    seed(role, 'device_info', custom(1501) + custom(1502, device_info_ack(DEVICE_INFO)))
    seed(role, 'garbage_codes', bytes([1]) + chunk(b'\xff\xff123') + bytes([3]) + chunk(b'\x01'))
seed('call_host', 'password_call', custom(1503, b'\x01\x00') + custom(1504, pb_bytes(1, b'pw')) +
     bytes([5]) + u32(0) + bytes([4]))
seed('call_host', 'accepted_input', custom(1503, b'\x00\x00') + bytes([5]) + u32(0) +
     input_msg(2001, mouse_move) + input_msg(2001, mouse_down) + input_msg(2001, mouse_wheel) +
     input_msg(2002, key_down) + settings + bytes([7, 1]))
seed('call_host', 'wrong_passwords', custom(1503, b'\x01\x00') +
     b''.join(custom(1504, pb_bytes(1, b'bad%d' % i)) for i in range(6)) + bytes([6]) + u32(1))
seed('call_host', 'reconnect', custom(1503, b'\x00\x00') + bytes([8, 0]) + bytes([5]) + u32(0) +
     custom(1506, pb_uint(1, 1)))
seed('call_controller', 'accepted', bytes([6]) + bytes([5]) + chunk(b'secret') +
     custom(1505, pb_uint(1, 0) + pb_uint(2, 16)) + custom(1511, pb_uint(1, 1)) +
     input_msg(2014, cursor) + input_msg(2015, cursor) + input_msg(2016, cursor) +
     input_msg(2017) + bytes([4]) + custom(1508, pb_uint(1, 0)) + bytes([4]))
seed('call_controller', 'rejected', bytes([5]) + chunk(b'x') +
     custom(1505, pb_uint(1, 1) + pb_uint(3, 1)) + custom(1506, pb_uint(1, 2)) + bytes([4]))

# -- device information: the JSON text itself --
seed('device_info', 'full', json.dumps(DEVICE_INFO, ensure_ascii=False).encode())
seed('device_info', 'no_system', json.dumps({'display': []}).encode())
seed('device_info', 'other_id', json.dumps(dict(DEVICE_INFO, id='999')).encode())
seed('device_info', 'bad_display',
     json.dumps({'display': [{'name': 1}], 'system': {}}).encode())
seed('device_info', 'wrapped', device_info_ack(DEVICE_INFO))

# -- socket.io and Engine.IO: one text frame --
seed('sio_packet', 'open', b'0{"sid":"abc","upgrades":[],"pingInterval":25000,'
     b'"pingTimeout":20000,"maxPayload":1000000}')
seed('sio_packet', 'ping', b'2')
seed('sio_packet', 'connect', b'40{"sid":"xyz"}')
seed('sio_packet', 'connect_nsp', b'40/chat,{"sid":"xyz"}')
seed('sio_packet', 'event', '42["message",{"master":true,"room":"100001","src":"200002",'
     '"data":"{\"type\":\"offer\",\"sdp\":\"v=0\"}"}]'.encode())
seed('sio_packet', 'status', b'42["status",{"room":"100001","info":"","id":"200002",'
     b'"online":true,"ret":0}]')
seed('sio_packet', 'ack', b'4312["ok",1.5,null,[1,2,{"a":"\u4e2d"}]]')
seed('sio_packet', 'event_with_id', b'42/n,7["login",{"id":"100001"}]')
seed('sio_packet', 'binary', b'451-["up",{"_placeholder":true,"num":0}]')
seed('sio_packet', 'connect_error', b'44{"message":"not authorized"}')
# Found by fuzzing: read with rapidjson's quick number conversion, 22e74 wrote back as
# another number.
seed('sio_packet', 'number_exact', b'22e74')
# Found by fuzzing: rapidjson's exact conversion takes a zero with an exponent to clz(0).
seed('sio_packet', 'zero_exponent', b'0e44{"message":"x"}')
seed('sio_packet', 'deep', b'42["x",' + b'[' * 70 + b']' * 70 + b']')

# -- LZF: mode byte (odd: compress and expand back), claimed size, then the bytes --
lzf_abc = b'\x02abc' + bytes([0x80, 2])           # "abc" then 6 bytes from 3 back
lzf_long = b'\x00z' + bytes([0xE0, 40, 0])         # "z" then 49 more from 1 back
seed('lzf', 'literals', b'\x00' + u32(9) + lzf_abc)
seed('lzf', 'long_match', b'\x00' + u32(50) + lzf_long)
seed('lzf', 'short_claim', b'\x00' + u32(4) + lzf_abc)
seed('lzf', 'reference_before_start', b'\x00' + u32(8) + bytes([0x20, 5]))
# Found by fuzzing the UI archive: an item claiming 256 MiB behind a few stored bytes had
# its whole buffer allocated and zeroed before the run failed.
seed('lzf', 'claim_beyond_expansion', b'\x00' + u32(60000) + lzf_long)
seed('lzf', 'compress', b'\x01' + u32(0) + ('重复的文字' * 20).encode())

# -- local transports: a datagram, a stream, a search answer --
answer = msg(4100, pb_bytes(1, '{"id":"100001","name":"办公室"}'.encode()))
seed('udp_framing', 'answer', u32(len(answer)) + answer)
seed('udp_framing', 'probe', u32(2) + msg(4099))
seed('udp_framing', 'trailing', u32(2) + msg(4099) + b'after')
seed('udp_framing', 'claims_more', u32(900) + msg(4100))
seed('udp_framing', 'short', b'\x02\x00')
seed('search_answer', 'answer', answer)
seed('search_answer', 'probe', msg(4099))
seed('search_answer', 'bad_body', msg(4100, b'\x0a\x10abc'))
seed('search_answer', 'other_code', msg(4098, b'\x0a\x01x'))
seed('tcp_framing', 'messages', u32(3) + b'abc' + u32(0) + u32(5) + msg(4098, b'xyz'))
seed('tcp_framing', 'cut_off', u32(3) + b'abc' + u32(10) + b'short')
seed('tcp_framing', 'too_long', u32(1) + b'a' + u32(1024 * 1024 + 1) + u32(1) + b'b')
seed('tcp_framing', 'largest_claim', u32(1024 * 1024) + b'partial')
seed('tcp_framing', 'half_length', b'\x05\x00')


# -- relay_envelope: byte 0 even: a signaling event's JSON; odd: relayed data --
def event(obj):
    return b'\x00' + json.dumps(obj, ensure_ascii=False).encode()


def relayed(obj):
    return b'\x01' + json.dumps(obj, ensure_ascii=False).encode()


OFFER = {'type': 'offer', 'sdp': 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n'}
CANDIDATE = {'type': 'candidate', 'sdpMid': '0', 'sdpMLineIndex': 0,
             'candidate': 'candidate:1 1 udp 2122260223 10.0.0.1 50000 typ host'}
seed('relay_envelope', 'envelope_offer', event(
    {'room': '100001', 'src': '200002', 'master': True, 'data': json.dumps(OFFER)}))
seed('relay_envelope', 'envelope_candidate', event(
    {'room': '100001', 'src': '200002', 'master': False, 'data': json.dumps(CANDIDATE)}))
seed('relay_envelope', 'envelope_no_src', event({'room': '100001', 'master': True, 'data': '{}'}))
seed('relay_envelope', 'envelope_bad_kinds', event(
    {'room': 100001, 'src': ['200002'], 'master': 'yes', 'data': {'type': 'offer'}}))
seed('relay_envelope', 'status', event(
    {'room': '200002', 'info': '', 'id': '100001', 'online': True, 'ret': 0}))
seed('relay_envelope', 'status_offline', event(
    {'room': '200002', 'info': '不在线', 'id': '100001', 'online': False, 'ret': -1}))
seed('relay_envelope', 'logined', event({'room': '100001', 'id': '100001', 'ret': 0}))
seed('relay_envelope', 'disconnect', event({'room': '100001', 'id': '200002'}))
seed('relay_envelope', 'not_object', event(['message', 1, None, 2.5]))
seed('relay_envelope', 'deep', b'\x00' + b'[' * 3000 + b']' * 3000)
seed('relay_envelope', 'offer', relayed(OFFER))
seed('relay_envelope', 'answer_without_sdp', relayed({'type': 'answer'}))
seed('relay_envelope', 'candidate', relayed(CANDIDATE))
seed('relay_envelope', 'candidate_index_text', relayed(dict(CANDIDATE, sdpMLineIndex='0')))
seed('relay_envelope', 'candidate_index_huge', relayed(dict(CANDIDATE, sdpMLineIndex=2**40)))
seed('relay_envelope', 'other_kind', relayed({'type': 'bye', 'reason': 1}))
seed('relay_envelope', 'cut_off', b'\x01{"type":"offer","sdp":"v=0')


# -- video_window_cursor: displays, then op bytes (see video_window_cursor_fuzzer.cc) --
def display(x, y, w, h, os_=3, multiple=100):
    return struct.pack('<hhHHBh', x, y, w, h, os_, multiple)


def cursor(cid, x=0, y=0, w=0, h=0, pixels=b''):
    body = pb_uint(1, cid) + pb_sint(2, x) + pb_sint(3, y)
    if w or h:
        body += pb_uint(4, w) + pb_uint(5, h)
    if pixels:
        body += pb_bytes(6, pixels)
    return body


def cur_op(op, body=b''):
    return bytes([op]) + chunk(body)


RUN = b'\x07'
ARROW = cursor(1, 2, 3, 4, 4, bytes(range(64)))
seed('video_window_cursor', 'shape_then_id', b'\x00' + display(0, 0, 1920, 1080)
     + cur_op(0, ARROW) + RUN + cur_op(1, cursor(1)) + cur_op(2, cursor(0, 100, 200)) + RUN)
seed('video_window_cursor', 'two_displays_scaled', b'\x01' + display(0, 0, 1920, 1080, 3, 200)
     + display(1920, 0, 1280, 720, 1, 150) + b'\x05' + struct.pack('<hh', 800, 600)
     + b'\x04\x01' + cur_op(0, ARROW) + cur_op(2, cursor(0, 2000, 10)) + RUN + b'\x03' + RUN)
seed('video_window_cursor', 'wrong_pixel_count', b'\x00' + display(0, 0, 1024, 768)
     + cur_op(0, cursor(2, 0, 0, 4, 4, b'\x01' * 60)) + cur_op(1, cursor(2)) + RUN)
seed('video_window_cursor', 'huge_claim', b'\x00' + display(0, 0, 1024, 768)
     + cur_op(0, cursor(3, 0, 0, 65535, 65535, b'\x01' * 16)) + RUN)
seed('video_window_cursor', 'zero_display', b'\x00' + display(0, 0, 0, 0, 0, 0)
     + cur_op(0, ARROW) + cur_op(2, cursor(0, -5, -5)) + b'\x06\x01' + RUN)
seed('video_window_cursor', 'cut_body', b'\x00' + display(0, 0, 1920, 1080)
     + cur_op(0, ARROW[:-3]) + cur_op(2, b'\x10') + cur_op(1, b'\x08\x80') + RUN)
seed('video_window_cursor', 'many_ids', b'\x00' + display(0, 0, 1920, 1080)
     + b''.join(cur_op(0, cursor(i, 0, 0, 4, 4, bytes(range(64)))) for i in range(70)) + RUN
     + cur_op(1, cursor(0)) + cur_op(1, cursor(69)) + RUN)


# -- zip_archive: whole zip files (the user's ui.zip) --
def zip_file(members, method, comment=b''):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w') as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data, compress_type=method)
        z.comment = comment
    return buf.getvalue()


INDEX = b'<!doctype html><script type=module>import "./js/Index.js"</script>'
DOCS = [('index.htm', INDEX), ('js/index.js', b'export const a = 1;\n' * 40),
        ('video_window.htm', b'<p>video</p>')]
seed('zip_archive', 'stored', zip_file(DOCS, zipfile.ZIP_STORED))
seed('zip_archive', 'deflated', zip_file(DOCS, zipfile.ZIP_DEFLATED))
seed('zip_archive', 'folders_comment', zip_file(
    [('css/', b''), ('css/index.css', b'p{}'), ('index.htm', INDEX)], zipfile.ZIP_DEFLATED,
    b'a comment'))
_bad_crc = bytearray(zip_file([('index.htm', INDEX)], zipfile.ZIP_STORED))
_bad_crc[40] ^= 0xff  # a byte of the stored member: its CRC-32 no longer matches
seed('zip_archive', 'damaged_member', bytes(_bad_crc))
seed('zip_archive', 'cut', zip_file(DOCS, zipfile.ZIP_DEFLATED)[:-30])

def main():
    targets = sys.argv[1:] or sorted(CORPORA)
    for target in targets:
        folder = os.path.join(HERE, 'corpus', target)
        os.makedirs(folder, exist_ok=True)
        for name, data in CORPORA[target].items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
        print(f'{target}: {len(CORPORA[target])} seeds')


if __name__ == '__main__':
    main()
