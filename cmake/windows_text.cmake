# Writes a text file for people on Windows: CR LF line ends, no blank lines
# on top, @VERSION@ filled in.
#   cmake -DIN=<file> -DOUT=<file> -DVERSION=<version> -P windows_text.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REGEX REPLACE "^\n+" "" text "${text}")
string(REGEX REPLACE "\n+$" "\n" text "${text}")
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
