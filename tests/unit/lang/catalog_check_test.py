"""The build's check of the catalogs (lang/make_catalog.py) on small catalogs of its own: sound
ones pass and give the program's table; each kind of fault is refused, naming the file and the
key, and then nothing is generated."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "..", "lang", "make_catalog.py")

SOUND = {
    "es-AR": {"tray.menu.quit": "Salir", "box.pairCode": "Código {code} en {link}", "home.title": "Hola"},
    "pt-BR": {"tray.menu.quit": "Sair", "box.pairCode": "Código {code} em {link}", "home.title": "Olá"},
    "en": {"tray.menu.quit": "Quit", "box.pairCode": "Code {code} at {link}", "home.title": "Hi"},
}


def variant(lang, change):
    cats = {k: dict(v) for k, v in SOUND.items()}
    change(cats[lang])
    return cats


class CatalogCheckTest(unittest.TestCase):
    def run_script(self, cats, raw=None):
        """Writes the catalogs (or the raw texts of `raw`) and runs the generator; its exit
        status, stderr, and the generated header or None."""
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        d = tmp.name
        for lang, cat in cats.items():
            text = (raw or {}).get(lang)
            if text is None:
                text = json.dumps(cat, ensure_ascii=False, indent=2)
            with open(os.path.join(d, lang + ".json"), "w", encoding="utf-8") as f:
                f.write(text)
        header, source = os.path.join(d, "text_keys.hpp"), os.path.join(d, "catalog_data.cpp")
        r = subprocess.run([sys.executable, SCRIPT, d, header, source], capture_output=True, text=True, timeout=30)
        out = None
        if os.path.exists(header):
            with open(header, encoding="utf-8") as f:
                out = f.read()
        return r.returncode, r.stderr, out

    def test_sound_catalogs_give_the_programs_keys_only(self):
        rc, err, header = self.run_script(SOUND)
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("trayMenuQuit,", header)
        self.assertIn("boxPairCode,", header)
        self.assertNotIn("homeTitle", header)  # the page's key stays the page's

    def test_faults_are_refused_naming_file_and_key(self):
        cases = [
            ("a key missing", variant("pt-BR", lambda c: c.pop("tray.menu.quit")), None,
             "pt-BR.json: falta la clave 'tray.menu.quit'"),
            ("a key missing from the page's part", variant("en", lambda c: c.pop("home.title")), None,
             "en.json: falta la clave 'home.title'"),
            ("an extra key", variant("en", lambda c: c.update({"tray.menu.extra": "x"})), None,
             "en.json: clave de más 'tray.menu.extra'"),
            ("a wrong placeholder", variant("pt-BR", lambda c: c.update({"box.pairCode": "Código {cod} em {link}"})),
             None, "pt-BR.json: 'box.pairCode' tiene los marcadores ['cod', 'link'] y es-AR.json ['code', 'link']"),
            ("a placeholder left out", variant("en", lambda c: c.update({"box.pairCode": "Code at {link}"})), None,
             "en.json: 'box.pairCode' tiene los marcadores ['link']"),
            ("a placeholder added", variant("en", lambda c: c.update({"tray.menu.quit": "Quit {code}"})), None,
             "en.json: 'tray.menu.quit' tiene los marcadores ['code'] y es-AR.json []"),
            ("a malformed key", variant("es-AR", lambda c: c.update({"Tray.quit": "x"})), None,
             "es-AR.json: clave mal formada 'Tray.quit'"),
            ("a duplicate key", SOUND, {"en": '{"tray.menu.quit": "Quit", "tray.menu.quit": "Exit"}'},
             "clave repetida 'tray.menu.quit'"),
            ("not an object", SOUND, {"pt-BR": '[["tray.menu.quit", "Sair"]]'}, "pt-BR.json: no es un objeto JSON"),
            ("a value that is no text", variant("en", lambda c: c.update({"tray.menu.quit": 1})), None,
             "tray.menu.quit: el valor no es un texto"),
            ("not JSON", SOUND, {"es-AR": '{"tray.menu.quit": "Salir",}'}, "es-AR.json: no es JSON válido"),
        ]
        for name, cats, raw, fault in cases:
            with self.subTest(name):
                rc, err, header = self.run_script(cats, raw)
                self.assertEqual(rc, 1, err)
                self.assertIn(fault, err)
                self.assertIsNone(header)

    def test_a_missing_catalog_is_refused(self):
        rc, err, header = self.run_script({k: v for k, v in SOUND.items() if k != "en"})
        self.assertEqual(rc, 1)
        self.assertIn("en.json: no se pudo leer", err)
        self.assertIsNone(header)


if __name__ == "__main__":
    unittest.main()
