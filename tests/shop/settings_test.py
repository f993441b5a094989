#!/usr/bin/python3
"""The shop's build settings as the configure step checks them.

  /usr/bin/python3 settings_test.py --cmake cmake --project tests/shop/project \\
      --work build/tests/shop-settings

Each case configures tests/shop/project (nothing but cmake/ShopSettings.cmake,
as the program's own configure uses it) with one set of settings and files:
a good one must configure and give the headers the program is built from (the
names in code page 950, read back with Python's own cp950 codec); a bad one
must stop the configure with a message that names the setting, the line of
the file where there is one, and what is wrong. Exit status 0 only when every
case passed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

GOOD = {
    "SHOP_BRAND": "測試輸出",
    "SHOP_TEL": "02-1234-5678",
    "FTP_HOST": "ftp.example.tw",
    "FTP_PORT": "21",
    "SHOP_ID": "",
    "SHOP_EMAIL": "service@example.tw",
    "SHOP_PRICES": "",
    "SHOP_TEXTS": "",
}

SIXTEEN = "".join(f"材質{i}\t{10 + i}\n" for i in range(16))
OWN_PRICES = os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "prices.tsv")
OWN_TEXTS = os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "texts.txt")

# The program's own price list (order/tables.cpp), which packaging/prices.tsv
# must give exactly.
OWN_MATERIALS = [
    ("噴墨紙", 30), ("相紙", 40), ("相紙冷裱", 50), ("戶外相紙冷裱UV", 55), ("背膠紙冷裱", 60),
    ("戶外背膠紙冷裱UV", 70), ("燈片冷裱", 70), ("戶外燈片冷裱UV", 80), ("珍珠畫布", 60),
    ("防水絹布", 60), ("雙透布", 60), ("防水油畫布", 80), ("全透片冷裱", 70), ("全透背膠冷裱", 80),
    ("背膠冷裱加板", 80), ("戶外帆布", 18),
]


def configure(settings, prices=None, texts=None):
    """Configures the project with GOOD overridden by `settings`; `prices` and
    `texts` (bytes) become the files SHOP_PRICES and SHOP_TEXTS name. Returns
    (exit status, the configure's error output, the generated folder)."""
    work = tempfile.mkdtemp(dir=ARGS.work)
    values = dict(GOOD)
    for name, content in (("SHOP_PRICES", prices), ("SHOP_TEXTS", texts)):
        if content is not None:
            path = os.path.join(work, name.lower() + ".txt")
            with open(path, "wb") as f:
                f.write(content)
            values[name] = path
    values.update(settings)
    command = [ARGS.cmake, "-S", ARGS.project, "-B", os.path.join(work, "build")]
    command += [f"-D{name}={value}" for name, value in values.items()]
    run = subprocess.run(command, capture_output=True, timeout=120)
    # CMake wraps long messages: one line for the comparisons.
    error = " ".join(run.stderr.decode("utf-8", "replace").split())
    return run.returncode, error, os.path.join(work, "build", "generated")


def c_string(literal):
    """The bytes of a C string literal's contents made only of \\xNN escapes,
    or of UTF-8 text with \\\\ \\" \\n \\t escapes."""
    out = bytearray()
    i = 0
    raw = literal.encode("utf-8")
    while i < len(raw):
        if raw[i:i + 2] == b"\\x":
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        elif raw[i:i + 1] == b"\\":
            out += {b"n": b"\n", b"t": b"\t", b"\\": b"\\", b'"': b'"'}[raw[i + 1:i + 2]]
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def materials(generated):
    """The price list the program is built with: (name, price) pairs, the
    names read back from code page 950; None for the program's own."""
    header = read(os.path.join(generated, "shopprices.h"))
    if "SHOP_MATERIAL_RECORDS" not in header:
        return None
    return [(c_string(name).decode("cp950"), int(price))
            for name, price in re.findall(r'\{"([^"]*)", (\d+)\}', header)]


def default_material(generated):
    header = read(os.path.join(generated, "shopprices.h"))
    name = re.search(r'#define SHOP_DEFAULT_MATERIAL "([^"]*)"', header).group(1)
    price = re.search(r'#define SHOP_DEFAULT_UNIT_PRICE "([^"]*)"', header).group(1)
    return c_string(name).decode("cp950"), price


def hints(generated):
    """The fifteen hints, read back from code page 950; None for the program's own."""
    header = read(os.path.join(generated, "shoptexts.h"))
    if "SHOP_FINISHING_HINTS" not in header:
        return None
    found = dict(re.findall(r'#define SHOP_HINT_(\d+) "([^"]*)"', header))
    return [c_string(found[str(k)]).decode("cp950") for k in range(15)]


def usage_text(generated):
    header = read(os.path.join(generated, "shoptexts.h"))
    if "SHOP_USAGE_TEXT" not in header:
        return None
    body = header.split("#define SHOP_USAGE_TEXT \\\n", 1)[1]
    pieces = re.findall(r'^  "((?:[^"\\]|\\.)*)"', body, re.MULTILINE)
    return b"".join(c_string(p) for p in pieces).decode("utf-8")


class PriceListTest(unittest.TestCase):
    def test_good_price_lists(self):
        cases = [
            ("comments, blank lines and file order",
             "# 本店價目\n\n大幅海報紙\t35\n  \n# 下一個\nPVC\t7\n相紙\t40\n".encode(),
             [("大幅海報紙", 35), ("PVC", 7), ("相紙", 40)]),
            ("Windows line ends, a byte order mark, no last line break",
             "\ufeff相紙\t40\r\n噴墨紙\t30".encode(), [("相紙", 40), ("噴墨紙", 30)]),
            ("blanks around the fields, leading zeros",
             "  相紙 \t 040 \n".encode(), [("相紙", 40)]),
            ("sixteen materials, the most", SIXTEEN.encode(),
             [(f"材質{i}", 10 + i) for i in range(16)]),
            ("a name of 19 bytes in Big5, the longest", "戶外背膠冷裱加框板A\t120\n".encode(),
             [("戶外背膠冷裱加框板A", 120)]),
            ("a price of 0 and the largest", "樣品\t0\n大圖\t2147483647\n".encode(),
             [("樣品", 0), ("大圖", 2147483647)]),
        ]
        for name, content, expected in cases:
            with self.subTest(name):
                status, error, generated = configure({}, prices=content)
                self.assertEqual(status, 0, error)
                self.assertEqual(materials(generated), expected)
                self.assertEqual(default_material(generated), (expected[0][0], str(expected[0][1])))

    def test_the_example_file_is_the_programs_own_list(self):
        status, error, generated = configure({"SHOP_PRICES": OWN_PRICES})
        self.assertEqual(status, 0, error)
        self.assertEqual(materials(generated), OWN_MATERIALS)

    def test_without_a_file_the_programs_own_list_stays(self):
        status, error, generated = configure({})
        self.assertEqual(status, 0, error)
        self.assertIsNone(materials(generated))
        self.assertIsNone(hints(generated))
        self.assertIsNone(usage_text(generated))

    def test_bad_price_lists(self):
        cases = [
            ("no TAB", "相紙\t40\n相紙冷裱 50\n".encode(),
             r'line 2: "相紙冷裱 50" is not a material name, a TAB and its price'),
            ("two TABs", "相紙\t40\t50\n".encode(), r"line 1: .* is not a material name, a TAB"),
            ("no name", "\t40\n".encode(), r"line 1: the material has no name"),
            ("a price in words", "# 價目\n相紙\tabc\n".encode(),
             r'line 2: the price of "相紙" is "abc"; it must be a whole number'),
            ("a price with a fraction", "相紙\t12.5\n".encode(),
             r'line 1: the price of "相紙" is "12.5"; it must be a whole number'),
            ("a negative price", "相紙\t-3\n".encode(), r'line 1: the price of "相紙" is "-3"'),
            ("a price beyond 32 bits", "相紙\t2147483648\n".encode(),
             r"line 1: the price of \"相紙\" is 2147483648; it must be at most 2147483647"),
            ("seventeen materials", (SIXTEEN + "材質16\t26\n").encode(),
             r"line 17: more than 16 materials"),
            ("a name of 20 bytes", "戶外背膠冷裱加框板AB\t120\n".encode(),
             r'line 1: "戶外背膠冷裱加框板AB" takes 20 bytes in Big5 \(code page 950\); '
             r"a material name takes at most 19"),
            ("a character Big5 cannot hold", "相紙\t40\n\n😀紙\t30\n".encode(),
             r'line 3: "😀紙" holds a character that Big5 \(code page 950\) cannot hold'),
            ("not UTF-8", "相紙\t40\n".encode("big5"), r"line 1: .* is not UTF-8 text"),
            ("a name twice", "相紙\t40\n相紙\t45\n".encode(), r'line 2: "相紙" is listed twice'),
            ("no material at all", b"# nothing yet\n\n", r"lists no material"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                status, error, _ = configure({}, prices=content)
                self.assertNotEqual(status, 0)
                self.assertRegex(error, r'SHOP_PRICES ".*"(, )?')
                self.assertRegex(error, message)

    def test_a_missing_file(self):
        status, error, _ = configure({"SHOP_PRICES": "/nonexistent/prices.tsv"})
        self.assertNotEqual(status, 0)
        self.assertIn('SHOP_PRICES "/nonexistent/prices.tsv" is not a file', error)


class TextsTest(unittest.TestCase):
    def test_good_texts(self):
        no_hints = [""] * 15
        two_hints = list(no_hints)
        two_hints[5] = "每支180元"
        two_hints[2] = "每才加12元"
        cases = [
            ("hints and usage text",
             "# 本店\n[後加工]\n加腳架\t每支180元\n\n裱雙面\t每才加12元\n[使用說明]\n第一行\n\n"
             "# 不是註解\n  縮排 \"引號\" \\ \t\n".encode(),
             two_hints, "第一行\n\n# 不是註解\n  縮排 \"引號\" \\ \t"),
            ("the usage text alone: the program's own hints stay",
             "[使用說明]\n只有說明\n".encode(), None, "只有說明"),
            ("the hints alone: the program's own usage text stays",
             "[後加工]\n加腳架\t每支180元\n裱雙面\t每才加12元\n".encode(), two_hints, None),
            ("an empty hints section: no box has a hint", "[後加工]\n".encode(), no_hints, None),
            ("a usage text ending in blank lines keeps them",
             "[使用說明]\n說明\n \n\n".encode(), None, "說明\n \n"),
        ]
        for name, content, expected_hints, expected_usage in cases:
            with self.subTest(name):
                status, error, generated = configure({}, texts=content)
                self.assertEqual(status, 0, error)
                self.assertEqual(hints(generated), expected_hints)
                self.assertEqual(usage_text(generated), expected_usage)

    def test_the_example_file_is_the_programs_own_texts(self):
        status, error, generated = configure({"SHOP_TEXTS": OWN_TEXTS})
        self.assertEqual(status, 0, error)
        own = ["", "", "每才加15元", "每才20元", "每才20元", "每支250元", "", "", "",
               "請洽詢價格", "請洽詢價格", "", "每組100元", "每30公分100元", "每才加15元"]
        self.assertEqual(hints(generated), own)
        lines = usage_text(generated).split("\n")
        self.assertEqual(len(lines), 30)
        self.assertEqual(lines[0], "注意!!!!")
        self.assertEqual(lines[14], "    狀態列會顯示百分比直到完成   ")
        self.assertEqual(lines[28:], [" ", " "])

    def test_bad_texts(self):
        cases = [
            ("a box that does not exist", "[後加工]\n加腳架\t每支180元\n加框\t每才5元\n".encode(),
             r'line 3: "加框" is not a finishing box; the boxes are 霧面 亮面'),
            ("a line before any section", "加腳架\t每支180元\n".encode(),
             r"line 1: .* stands outside a section"),
            ("no TAB", "[後加工]\n加腳架 每支180元\n".encode(),
             r"line 2: .* is not a finishing box's caption, a TAB and its hint"),
            ("a box twice", "[後加工]\n加腳架\t每支180元\n加腳架\t每支200元\n".encode(),
             r'line 3: "加腳架" is listed twice'),
            ("a second hints section", "[後加工]\n[後加工]\n".encode(),
             r"line 2: a second \[後加工\] section"),
            ("a hint Big5 cannot hold", "[後加工]\n打洞\t每個5元😀\n".encode(),
             r"line 2: .* holds a character that Big5"),
            ("no section at all", "# 還沒寫\n".encode(), r"has neither a \[後加工\] nor a \[使用說明\] section"),
            ("a usage text that is not UTF-8", "[使用說明]\n".encode() + "說明\n".encode("big5"),
             r"is not UTF-8 text"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                status, error, _ = configure({}, texts=content)
                self.assertNotEqual(status, 0)
                self.assertIn("SHOP_TEXTS", error)
                self.assertRegex(error, message)


class SettingsTest(unittest.TestCase):
    def test_good_settings(self):
        cases = [
            {"FTP_HOST": "ftp.example.tw"},
            {"FTP_HOST": "localhost"},
            {"FTP_HOST": "192.0.2.10"},
            {"FTP_HOST": "::1"},
            {"FTP_HOST": "[2001:db8::21]"},
            {"FTP_HOST": "xn--fiq228c.example.tw."},
            {"FTP_PORT": "1"},
            {"FTP_PORT": "65535"},
            {"SHOP_ID": "tw.example.bigprint"},
            {"SHOP_ID": "tw.example2.print24"},
            {"ONLINE_OUTPUT_VERSION": "1.0.1"},
            {"ONLINE_OUTPUT_VERSION": "2.0~rc1+shop3"},
            {"SHOP_EMAIL": "print.service+orders@mail.example.tw"},
        ]
        for settings in cases:
            with self.subTest(str(settings)):
                status, error, _ = configure(settings)
                self.assertEqual(status, 0, error)

    def test_bad_settings(self):
        cases = [
            ({"FTP_HOST": "ftp://shop.example.tw"}, r'FTP_HOST is "ftp://shop.example.tw": .*without a scheme'),
            ({"FTP_HOST": "shop.example.tw/upload"}, r"FTP_HOST .*without a path"),
            ({"FTP_HOST": "shop.example.tw:2121"}, r"FTP_HOST .*the port is FTP_PORT"),
            ({"FTP_HOST": "upload@shop.example.tw"}, r"FTP_HOST .*the account is FTP_USER"),
            ({"FTP_HOST": ""}, r"FTP_HOST .*give the FTP server's host name or address"),
            ({"FTP_HOST": "192.0.2.300"}, r"FTP_HOST .*not an IPv4 address"),
            ({"FTP_HOST": "192.0.2"}, r"FTP_HOST .*not an IPv4 address"),
            ({"FTP_HOST": "shop_ftp.example.tw"}, r"FTP_HOST .*not a host name"),
            ({"FTP_HOST": "-shop.example.tw"}, r"FTP_HOST .*not a host name"),
            ({"FTP_HOST": "shop example.tw"}, r"FTP_HOST .*not a host name"),
            ({"FTP_HOST": "a" * 64 + ".tw"}, r"FTP_HOST .*longer than 63 characters"),
            ({"FTP_HOST": "2001:db8::1::2"}, r"FTP_HOST .*not an IPv6 address"),
            ({"FTP_HOST": "[::1"}, r"FTP_HOST .*not an IPv6 address"),
            ({"FTP_PORT": "abc"}, r'FTP_PORT is "abc": it must be a whole number from 1 to 65535'),
            ({"FTP_PORT": "70000"}, r'FTP_PORT is "70000": it must be a whole number from 1 to 65535'),
            ({"FTP_PORT": "65536"}, r"FTP_PORT is \"65536\""),
            ({"FTP_PORT": "0"}, r"FTP_PORT is \"0\""),
            ({"FTP_PORT": "-21"}, r"FTP_PORT is \"-21\""),
            ({"FTP_PORT": "021"}, r"FTP_PORT is \"021\""),
            ({"FTP_PORT": ""}, r"FTP_PORT is \"\""),
            ({"SHOP_ID": "BigPrint"}, r'SHOP_ID is "BigPrint": it must be your domain name backwards'),
            ({"SHOP_ID": "bigprint"}, r"SHOP_ID is \"bigprint\""),
            ({"SHOP_ID": "tw.example.big-print"}, r"SHOP_ID is \"tw.example.big-print\""),
            ({"SHOP_ID": "tw..bigprint"}, r"SHOP_ID is \"tw..bigprint\""),
            ({"SHOP_ID": "tw.example.2print"}, r"SHOP_ID is \"tw.example.2print\""),
            ({"SHOP_EMAIL": "service"}, r'SHOP_EMAIL is "service": give the e-mail address'),
            ({"SHOP_EMAIL": "service@localhost"}, r"SHOP_EMAIL is \"service@localhost\""),
            ({"SHOP_EMAIL": "Shop <service@example.tw>"}, r"SHOP_EMAIL is"),
            ({"ONLINE_OUTPUT_VERSION": "v1.0"}, r'ONLINE_OUTPUT_VERSION is "v1.0": it must start with a digit'),
            ({"ONLINE_OUTPUT_VERSION": "1.0 beta"}, r"ONLINE_OUTPUT_VERSION is \"1.0 beta\""),
            ({"ONLINE_OUTPUT_VERSION": "1.0-2"}, r"ONLINE_OUTPUT_VERSION is \"1.0-2\""),
            ({"SHOP_BRAND": "大圖<輸出>"}, r'SHOP_BRAND is "大圖<輸出>": .*without < or >'),
            ({"SHOP_BRAND": ""}, r"SHOP_BRAND is \"\""),
        ]
        for settings, message in cases:
            with self.subTest(str(settings)):
                status, error, _ = configure(settings)
                self.assertNotEqual(status, 0)
                self.assertRegex(error, message)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--project", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    if result.wasSuccessful():
        shutil.rmtree(ARGS.work, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
