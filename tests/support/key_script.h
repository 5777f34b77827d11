#pragma once
// Keys written as text, for scripting the operator in tests.
//
//   keys("Y <Enter>")          'Y', Enter
//   keys("abc<Enter>")         'a', 'b', 'c', Enter
//   keys("<F10> <S-F10>")      F10, Shift+F10
//
// Characters outside angle brackets are typed as they stand (UTF-8 is taken to
// its code page 437 byte); blanks between them are ignored, so a typed blank is
// written <Space>. Names in angle brackets:
//   <Enter> <Esc> <Tab> <BS> <Space> <lt> (a '<')  <0xNN> (the byte NN)
//   <Up> <Down> <Left> <Right> <Home> <End> <PgUp> <PgDn> <Ins> <Del>
//   <F1> .. <F12>  <Break> (Ctrl+Break)  <Shift> <Ctrl> <Alt> (a modifier alone)
//   <Other> (an extended key with no meaning)
// and every name keyName() gives, so that what a failure message prints can be
// typed back: <'Y'> (the character Y), <S-'a'>, <0x0D>, <A-Other(0x78)>,
// <Shift+Ctrl> (two modifier keys alone), <Modifier> (a lock key).
// Any name may carry modifier prefixes S- C- A- (Shift, Ctrl, Alt): <S-F10>,
// <C-Left>, <A-F10>, <S-Tab>. Ctrl with one character is the control byte it
// produces: <C-c> is 0x03, <C-]> 0x1D. Alt with one character is an extended key
// (Key::Kind::Other carrying the character), as Alt combinations are.
// An unknown name throws std::invalid_argument.

#include <iosfwd>
#include <string_view>
#include <vector>

#include "platform/key.h"

namespace kestin {

std::vector<Key> keys(std::string_view script);

/// How GoogleTest prints a key: its name in angle brackets, "<S-F10>",
/// "<'Y'>", which keys() reads back as the same key.
void PrintTo(const Key& key, std::ostream* out);

}  // namespace kestin
