#!/usr/bin/python3
"""The helpers that the end-to-end tests, the soak run, the load benchmark and
the fuzz seeds share (support.py): checked on their own, since a fault there
would show in every one of them only as a peer's refusal."""
import configparser
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402


class Crc16Modbus(unittest.TestCase):
    def test_published_check_value_and_frames(self):
        # (data, CRC as it ends the frame: low byte first)
        cases = [
            (b"123456789", bytes([0x37, 0x4B])),  # the catalogued check value 0x4B37
            (bytes.fromhex("010300000001"), bytes.fromhex("840a")),
            (bytes.fromhex("010300000002"), bytes.fromhex("c40b")),
            (b"", bytes([0xFF, 0xFF])),  # the initial value
        ]
        for data, crc in cases:
            with self.subTest(data=data.hex()):
                self.assertEqual(support.crc16(data), crc)

    def test_a_frame_with_its_crc_leaves_remainder_zero(self):
        frame = bytes.fromhex("110600010003")
        self.assertEqual(support.crc16(frame + support.crc16(frame)), bytes(2))


class WorkingDirectory(unittest.TestCase):
    def test_config_files_as_the_server_reads_them(self):
        with tempfile.TemporaryDirectory() as work:
            objects = [support.object_entry("ПС-1", 356938035643809, 2404, [support.tag("U", 3, 1, 100, 2, fix=1)],
                                            [support.device_entry("Терминал 1", "ПС-1", 7)], poll_period=1.5)]
            users = [support.user_entry("operator", "Пароль", "Иванов И. И.")]
            support.write_config(work, {"portModem": 5001, "portUser": 5002}, objects, users)

            other = configparser.ConfigParser()
            other.optionxform = str
            other.read(os.path.join(work, "Config", "Other"))
            self.assertEqual(dict(other["General"]), {"portModem": "5001", "portUser": "5002"})
            with open(os.path.join(work, "Config", "Objects"), encoding="utf-8") as f:
                read = json.load(f)
            self.assertEqual(read[0]["obj_modemIMEI"], "356938035643809")
            self.assertEqual(read[0]["obj_portIec104"], "2404")
            self.assertEqual(read[0]["obj_pollPeriod"], "1.5")
            self.assertEqual(read[0]["obj_tagsIec104"][0]["addrModbusRTU"], 3)
            self.assertEqual(read[0]["obj_tagsIec104"][0]["fixPointOrBit"], 1)
            self.assertEqual(read[0]["devices"][0]["dev_nameParent"], "ПС-1")
            self.assertEqual(read[0]["devices"][0]["dev_modbusAddr"], "7")
            with open(os.path.join(work, "Config", "Users"), encoding="utf-8") as f:
                stored = json.load(f)[0]["password"]
            # Keccak-512: 64 bytes, one character each, and not the password itself.
            self.assertEqual(len(stored), 64)
            self.assertTrue(all(ord(c) < 256 for c in stored))
            self.assertEqual(stored, support.digest_chars("Пароль"))
            self.assertNotEqual(stored, support.digest_chars("пароль"))

    def test_digest_is_keccak_512_of_utf16be(self):
        # The published Keccak-512 of the empty input; then a password's
        # UTF-16BE bytes, not its UTF-8 ones.
        self.assertEqual("".join("%02x" % ord(c) for c in support.digest_chars("")),
                         "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
                         "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e")
        self.assertEqual(len(support.digest_chars("Пароль")), 64)
        self.assertNotEqual(support.digest_chars("ab"), support.digest_chars("ba"))

    def test_free_ports_are_distinct(self):
        ports = support.free_ports(20)
        self.assertEqual(len(set(ports)), 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
