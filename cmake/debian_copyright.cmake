# Writes the Debian copyright file (machine-readable format) from LICENSE.
# -DLICENSE=<LICENSE> -DOUTPUT=<file to write>
file(READ ${LICENSE} license)
# The permission text: what follows the copyright line.
string(REGEX REPLACE "^.*Copyright \\(c\\)[^\n]*\n+" "" body "${license}")
string(STRIP "${body}" body)
# Each line indented by one blank, each empty line written as " .".
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
file(WRITE ${OUTPUT}
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: pelorand\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The pelorand maintainers\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  " ${body}\n")
