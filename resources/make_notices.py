#!/usr/bin/env python3
"""Writes resources/third_party_notices.txt, the licence notices built into VeltranoAC.exe.

Run it by hand after a component of the build changes (compiler, mingw-w64, nlohmann/json, the
web fonts or icons) and commit the result; the build itself only embeds the text file. The
licence texts come from this machine: Debian's copyright files and common-licenses, and the
LICENSE files of the npm packages of the web assets (installed by npm ci under tests/page).
"""
import json
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
nm = os.path.join(root, "tests", "page", "node_modules")
doc = "/usr/share/doc"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def deb_version(pkg):
    v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True).stdout
    return v


def upstream(v):
    v = v.split(":")[-1]
    return re.split(r"[-+~]", v)[0]


def npm_version(pkg):
    return json.loads(read(os.path.join(nm, pkg, "package.json")))["version"]


def dep5_license(path, name):
    """The text of a stand-alone "License: NAME" paragraph of a Debian copyright file."""
    lines = read(path).splitlines()
    for i, l in enumerate(lines):
        if l.strip() == "License: " + name and i + 1 < len(lines) and lines[i + 1].startswith(" "):
            out = []
            for m in lines[i + 1:]:
                if not m.startswith(" ") and not m.startswith("\t"):
                    break
                m = m[1:]
                out.append("" if m.strip() == "." else m)
            return "\n".join(out).strip("\n")
    sys.exit(f"{path}: no License: {name}")


def between(text, start, end):
    a = text.index(start)
    b = text.index(end, a) + len(end)
    return text[a:b]


gcc = upstream(deb_version("gcc-mingw-w64-x86-64-posix"))
mingw = upstream(deb_version("mingw-w64-x86-64-dev"))
njson = upstream(deb_version("nlohmann-json3-dev"))
inter = npm_version("@fontsource-variable/inter")
jbmono = npm_version("@fontsource-variable/jetbrains-mono")
phosphor = npm_version("@phosphor-icons/core")

gcc_copyright = read(f"{doc}/gcc-mingw-w64-base/copyright")
exception = between(gcc_copyright, "GCC RUNTIME LIBRARY EXCEPTION",
                    "requirements of the license of GCC.")
gpl3 = read("/usr/share/common-licenses/GPL-3").strip("\n")
mingw_cr = f"{doc}/mingw-w64-x86-64-dev/copyright"
zpl = dep5_license(mingw_cr, "ZPL-2.1")
lucent = dep5_license(mingw_cr, "Lucent")
gay = dep5_license(mingw_cr, "David-Gay")
expat_mingw = dep5_license(mingw_cr, "expat")
lockless = dep5_license(mingw_cr, "BSD-3-clause-Lockless")
expat_json = dep5_license(f"{doc}/nlohmann-json3-dev/copyright", "Expat")
ofl_inter = read(os.path.join(nm, "@fontsource-variable/inter/LICENSE")).strip("\n")
ofl_jb = read(os.path.join(nm, "@fontsource-variable/jetbrains-mono/LICENSE")).strip("\n")
mit_phosphor = read(os.path.join(nm, "@phosphor-icons/core/LICENSE")).strip("\n")

components = [
    (f"libstdc++ y libgcc (GCC {gcc})",
     "GPLv3 con la excepción de biblioteca de tiempo de ejecución de GCC 3.1",
     "Copyright (C) Free Software Foundation, Inc.\n\n"
     "La biblioteca estándar de C++ (libstdc++) y la biblioteca de soporte libgcc se distribuyen\n"
     "bajo la GNU General Public License, versión 3 o posterior, con la GCC Runtime Library\n"
     "Exception, versión 3.1. Siguen el texto de la excepción y el de la licencia.\n\n"
     + exception + "\n\n" + gpl3),
    (f"Tiempo de ejecución de mingw-w64 {mingw}",
     "Zope Public License 2.1 y avisos de sus partes",
     "Copyright (c) 2009-2016 the mingw-w64 project\n\n" + zpl +
     "\n\nPartes del código de inicio del tiempo de ejecución son de dominio público.\n\n"
     "Conversión de números (gdtoa, mingw_pformat):\nCopyright (c) 1997-2001 Lucent Technologies\n\n" + lucent +
     "\n\nCopyright (c) 2004, 2005 David M. Gay\n\n" + gay),
    (f"winpthreads de mingw-w64 {mingw}", "licencia MIT",
     "Copyright (c) 2011-2016 mingw-w64 project\n\n" + expat_mingw +
     "\n\npthread.h y pthread_compat.h:\nCopyright (c) 2010 Lockless Inc.\n\n" + lockless),
    (f"nlohmann/json {njson}", "licencia MIT",
     "Copyright (c) 2013-2022 Niels Lohmann\n"
     "Copyright (c) 2009 Florian Loitsch\n"
     "Copyright (c) 2008-2009 Bjoern Hoehrmann <bjoern@hoehrmann.de>\n\n" + expat_json),
    (f"Inter (@fontsource-variable/inter {inter})", "SIL Open Font License 1.1", ofl_inter),
    (f"JetBrains Mono (@fontsource-variable/jetbrains-mono {jbmono})", "SIL Open Font License 1.1", ofl_jb),
    (f"Phosphor Icons (@phosphor-icons/core {phosphor})", "licencia MIT", mit_phosphor),
]

title = "Veltrano AC (VeltranoAC.exe) — avisos de terceros"
out = [title, "=" * len(title), ""]
out.append("Veltrano AC incluye los componentes de terceros que se listan a continuación. Cada uno\n"
           "se distribuye bajo su propia licencia, cuyo texto completo figura más abajo.")
out.append("")
for name, lic, _ in components:
    out.append(f"    {name} — {lic}")
out.append("")
out.append("La ventana de Veltrano AC usa Microsoft Edge WebView2, que viene con Windows y no se\n"
           "distribuye con Veltrano AC.")
rule = "-" * 78
for name, _, text in components:
    out += ["", "", rule, name, rule, "", text.replace("\r\n", "\n").rstrip()]
text = "\n".join(out) + "\n"
with open(os.path.join(root, "resources", "third_party_notices.txt"), "w", encoding="utf-8", newline="\n") as f:
    f.write(text)
print(f"third_party_notices.txt: {len(text.encode('utf-8'))} bytes")
