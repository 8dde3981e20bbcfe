#!/usr/bin/env bash
# Fails when the player's code makes text of bytes with the framework's own conversions, which read
# each malformed sequence as U+FFFD (as cmake/patches/juce-utf8-text.patch makes them) and know
# nothing of the player's rules for text from outside (Windows-1252 where a file may hold it, a NUL,
# a bound): bytes from outside become text through platform/text/OutsideText only
# (decodeText, decodeFileText; decodeName for a name the system gives, read as the framework reads
# it; platform::loadTextFile for whole files, listFilesWithExtensions for a folder's file names,
# platform::environment for the environment). Literals in the source may stay
# with the framework.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if hits=$(git ls-files -z '*.cpp' '*.h' ':!tests/' ':!bench/' ':!platform/text/OutsideText.cpp' | xargs -0 perl -ne '
    my $line = $_;
    $line =~ s/(String::fromUTF8|CharPointer_UTF8) *\( *"//g;
    print "$ARGV:$.: $_" if $line =~ /String::fromUTF8 *\(|CharPointer_UTF8 *\(|createStringFromData|loadFileAsString|readEntireStreamAsString|\.readLines *\(|readNextLine *\(|readString *\( *\)|findChildFiles|DirectoryIterator|getEnvironmentVariable|String *\( *(static|reinterpret)_cast<const char *\*>/;
    close ARGV if eof;'); [ -n "$hits" ]; then
    echo "Make text of bytes from outside with platform/text/OutsideText.h, not the framework:" >&2
    echo "$hits" >&2
    exit 1
fi
