#pragma once
// The tables of the JSON reader's tests (json_test.cpp): inputs accepted with
// the line each gives, number literals with their text, inputs refused. The
// tests of other readers of the same grammar run them too, against this one.

#include <string>
#include <vector>

namespace quillvane {
namespace json_test_tables {

struct AcceptedCase {
  int line;
  std::string input;
  std::string expected;  // without the final LF
};

struct RejectedCase {
  int line;
  std::string input;
};

// `levels` containers deep (the top-level object is level 1), the rest
// arrays or objects under `key`.
inline std::string nested(int levels, char open, char close, const std::string& key = "k") {
  std::string text = "{\"" + key + "\":";
  for (int i = 1; i < levels; ++i) text += open == '[' ? "[" : "{\"k\":";
  text += "1";
  for (int i = 1; i < levels; ++i) text += close;
  return text + "}";
}

// Whole documents and the line each gives.
inline std::vector<AcceptedCase> accepted_inputs() {
  return {
      // The nesting limit: 127 levels, the top-level object counted.
      {__LINE__, nested(127, '[', ']'), nested(127, '[', ']')},
      {__LINE__, nested(127, '{', '}'), nested(127, '{', '}')},
      {__LINE__, "{}", "{}"},
      {__LINE__, " \t\r\n{ \"a\" : 1 , \"b\":[ ] ,\"c\":{ } } \r\n\t ", R"({"a":1,"b":[],"c":{}})"},
      // Key order: unsigned bytes, a key before its extensions, at every depth.
      {__LINE__, R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},
      {__LINE__, R"({"abc":1,"ab":2,"":3})", R"({"":3,"ab":2,"abc":1})"},
      {__LINE__, "{\"\xC3\xA9\":1,\"z\":2,\"\xC3\xA4\":3,\"\xE2\x82\xAC\":4}",
       "{\"z\":2,\"\xC3\xA4\":3,\"\xC3\xA9\":1,\"\xE2\x82\xAC\":4}"},
      {__LINE__, R"({"x":{"b":[{"d":1,"c":2}],"a":null}})",
       R"({"x":{"a":null,"b":[{"c":2,"d":1}]}})"},
      // Duplicate keys: the later value wins, at the key's sorted place; keys
      // compare after their escapes are decoded.
      {__LINE__, R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {__LINE__, R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {__LINE__, R"({"o":{"k":1,"k":{"z":0}}})", R"({"o":{"k":{"z":0}}})"},
      {__LINE__, R"({"t":true,"f":false,"n":null,"a":[true,false,null,"s",[],{}]})",
       R"({"a":[true,false,null,"s",[],{}],"f":false,"n":null,"t":true})"},
      // Strings: only what must be escaped is, in the short form where there is one.
      {__LINE__, R"({"s":"\u001b\u001F\u0000\u007f"})", "{\"s\":\"\\u001b\\u001f\\u0000\x7F\"}"},
      {__LINE__, R"({"s":"\"\\\/\b\f\n\r\t"})", R"({"s":"\"\\/\b\f\n\r\t"})"},
      {__LINE__, R"({"s":"\u0041\u00e9\u20AC"})", "{\"s\":\"A\xC3\xA9\xE2\x82\xAC\"}"},
      {__LINE__, R"({"s":"\ud83d\ude00"})", "{\"s\":\"\xF0\x9F\x98\x80\"}"},
      {__LINE__, "{\"s\":\"caf\xC3\xA9 \x7F / \xF0\x9F\x98\x80\"}",
       "{\"s\":\"caf\xC3\xA9 \x7F / \xF0\x9F\x98\x80\"}"},
      {__LINE__, "{\"s\":\"\xEF\xBB\xBF\xF4\x8F\xBF\xBF\"}",
       "{\"s\":\"\xEF\xBB\xBF\xF4\x8F\xBF\xBF\"}"},
      // Escapes in the middle of long plain runs (the in-place decoder moves text).
      {__LINE__, R"({"s":"abcdefghij\nklmnopqrstuvwxyz\t0123456789\u00e9end"})",
       "{\"s\":\"abcdefghij\\nklmnopqrstuvwxyz\\t0123456789\xC3\xA9"
       "end\"}"},
      {__LINE__, R"({"k\n\u00e9":"v"})", "{\"k\\n\xC3\xA9\":\"v\"}"},
  };
}

// Number literals and their text in the line, as the value of a member.
inline std::vector<AcceptedCase> number_literals() {
  return {
      {__LINE__, "0", "0"},
      {__LINE__, "-5", "-5"},
      {__LINE__, "1.50", "1.5"},
      {__LINE__, "1e2", "100.0"},
      {__LINE__, "1E+2", "100.0"},
      {__LINE__, "0.000001", "1e-6"},
      {__LINE__, "0.00001", "0.00001"},
      {__LINE__, "0.000123", "0.000123"},
      {__LINE__, "123.456", "123.456"},
      {__LINE__, "-0", "-0.0"},
      {__LINE__, "-0.0", "-0.0"},
      {__LINE__, "0.0", "0.0"},
      {__LINE__, "1.0", "1.0"},
      {__LINE__, "1e15", "1000000000000000.0"},
      {__LINE__, "1e16", "1e+16"},
      {__LINE__, "1000000000000000", "1000000000000000"},
      {__LINE__, "2.5e300", "2.5e+300"},
      {__LINE__, "5e-324", "5e-324"},
      {__LINE__, "1.7976931348623157e308", "1.7976931348623157e+308"},
      {__LINE__, "7.41e-21", "7.41e-21"},
      {__LINE__, "0.1", "0.1"},
      {__LINE__, "123456789012345.6", "123456789012345.6"},
      {__LINE__, "-1234.5e-10", "-1.2345e-7"},
      // The boundaries of the three kinds.
      {__LINE__, "18446744073709551615", "18446744073709551615"},
      {__LINE__, "18446744073709551616", "1.8446744073709552e+19"},
      {__LINE__, "-9223372036854775808", "-9223372036854775808"},
      {__LINE__, "-9223372036854775809", "-9.223372036854776e+18"},
      {__LINE__, "12345678901234567890123", "1.2345678901234568e+22"},
      // At the ends' digit counts, a digit off in each eight-digit word.
      {__LINE__, "18446744073709551614", "18446744073709551614"},
      {__LINE__, "10000000000000000000", "10000000000000000000"},
      {__LINE__, "18446744073709551620", "1.8446744073709552e+19"},
      {__LINE__, "18446744083709551615", "1.844674408370955e+19"},
      {__LINE__, "19446744073709551615", "1.944674407370955e+19"},
      {__LINE__, "99999999999999999999", "1e+20"},
      {__LINE__, "-9223372036854775807", "-9223372036854775807"},
      {__LINE__, "-1000000000000000000", "-1000000000000000000"},
      {__LINE__, "-9223372036854775810", "-9.223372036854776e+18"},
      {__LINE__, "-9223372046854775808", "-9.223372046854775e+18"},
      {__LINE__, "-9999999999999999999", "-1e+19"},
      // Below the double range: zero with the literal's sign.
      {__LINE__, "1e-400", "0.0"},
      {__LINE__, "-1e-400", "-0.0"},
      {__LINE__, "1e-99999999999999999999", "0.0"},
      {__LINE__, "0e99999999999999999999", "0.0"},
      {__LINE__, "0.000e400", "0.0"},
      // Correct rounding of long and awkward literals.
      {__LINE__, "2.2250738585072011e-308", "2.225073858507201e-308"},
      {__LINE__, "0.1000000000000000055511151231257827021181583404541015625", "0.1"},
      {__LINE__, "9007199254740993", "9007199254740993"},
      {__LINE__, "9007199254740993.0", "9007199254740992.0"},
  };
}

inline std::vector<RejectedCase> rejected_inputs() {
  return {
      {__LINE__, nested(128, '[', ']')},
      {__LINE__, nested(128, '{', '}')},
      // Not exactly one object.
      {__LINE__, ""},
      {__LINE__, " \n"},
      {__LINE__, "[]"},
      {__LINE__, "\"s\""},
      {__LINE__, "1"},
      {__LINE__, "true"},
      {__LINE__, "false"},
      {__LINE__, "null"},
      {__LINE__, "{}{}"},
      {__LINE__, "{} x"},
      {__LINE__, "{}}"},
      {__LINE__, std::string("{}\0", 3)},
      {__LINE__, "{}\f"},
      {__LINE__, "\f{}"},
      {__LINE__, "\xC2\xA0{}"},
      {__LINE__, "{} []"},
      // Structure.
      {__LINE__, "{"},
      {__LINE__, "{\"a\"}"},
      {__LINE__, "{\"a\":}"},
      {__LINE__, "{\"a\":1,}"},
      {__LINE__, "{,}"},
      {__LINE__, "{\"a\":1 \"b\":2}"},
      {__LINE__, "{\"a\" 1}"},
      {__LINE__, "{a:1}"},
      {__LINE__, "{1:2}"},
      {__LINE__, "{null:2}"},
      {__LINE__, "{'a':1}"},
      {__LINE__, "{\"a\":[1,]}"},
      {__LINE__, "{\"a\":[-]}"},
      {__LINE__, "{\"a\":[1,-]}"},
      {__LINE__, "{\"a\":[01]}"},
      {__LINE__, "{\"a\":[2,-01]}"},
      {__LINE__, "{\"a\":[1.]}"},
      {__LINE__, "{\"a\":[-.5]}"},
      {__LINE__, "{\"a\":[1,1e+]}"},
      {__LINE__, "{\"a\":[--1]}"},
      {__LINE__, "{\"a\":[1,1e400]}"},
      {__LINE__, "{\"a\":[1 2]}"},
      {__LINE__, "{\"a\":[}"},
      {__LINE__, "{\"a\":[1}"},
      {__LINE__, "{\"a\":{]}"},
      {__LINE__, "{\"a\":tru}"},
      {__LINE__, "{\"a\":True}"},
      {__LINE__, "{\"a\":nul}"},
      {__LINE__, "{\"a\":undefined}"},
      // Strings.
      {__LINE__, "{\"a\":\"x}"},
      {__LINE__, "{\"a\":\"\x01\"}"},
      {__LINE__, "{\"a\":\"\t\"}"},
      {__LINE__, "{\"a\":\"\n\"}"},
      {__LINE__, std::string("{\"a\":\"\0\"}", 8)},
      {__LINE__, "{\"a\":\"\\x\"}"},
      {__LINE__, "{\"a\":\"\\'\"}"},
      {__LINE__, "{\"a\":\"\\\"}"},
      {__LINE__, "{\"a\":\"\\u12\"}"},
      {__LINE__, "{\"a\":\"\\u12g4\"}"},
      {__LINE__, "{\"a\":\"\\ud800\"}"},
      {__LINE__, "{\"a\":\"\\udc00\"}"},
      {__LINE__, "{\"a\":\"\\ud800\\u0041\"}"},
      {__LINE__, "{\"a\":\"\\ud800\\ud800\"}"},
      {__LINE__, "{\"a\":\"\\ude00\\ud83d\"}"},
      {__LINE__, "{\"a\":\"\\ud800x\"}"},
      {__LINE__, "{\"a\":\"\xFF\"}"},
      {__LINE__, "{\"a\":\"\xC0\xAF\"}"},
      {__LINE__, "{\"a\":\"\xE0\x80\xAF\"}"},
      {__LINE__, "{\"a\":\"\xED\xA0\x80\"}"},
      {__LINE__, "{\"a\":\"\xE2\x82\"}"},
      {__LINE__, "{\"a\":\"\xF4\x90\x80\x80\"}"},
      {__LINE__, "{\"a\":\"\x80\"}"},
      {__LINE__, "{\"\xFF\":1}"},
      {__LINE__, "{\"a\xE2\x82\":1}"},
      // Numbers.
      {__LINE__, "{\"a\":+1}"},
      {__LINE__, "{\"a\":01}"},
      {__LINE__, "{\"a\":-01}"},
      {__LINE__, "{\"a\":-}"},
      {__LINE__, "{\"a\":1.}"},
      {__LINE__, "{\"a\":.5}"},
      {__LINE__, "{\"a\":1.e5}"},
      {__LINE__, "{\"a\":1e}"},
      {__LINE__, "{\"a\":1e+}"},
      {__LINE__, "{\"a\":NaN}"},
      {__LINE__, "{\"a\":Infinity}"},
      {__LINE__, "{\"a\":-Infinity}"},
      {__LINE__, "{\"a\":0x10}"},
      {__LINE__, "{\"a\":1e309}"},
      {__LINE__, "{\"a\":-1e309}"},
      {__LINE__, "{\"a\":1e99999999999}"},
      {__LINE__, "{\"a\":- 1}"},
      {__LINE__, "{\"a\":1_000}"},
  };
}

// Nesting far past the limit, refused without exhausting the stack: too
// large to show in a failure message, which names the line only.
inline std::vector<RejectedCase> hostile_nesting() {
  std::string objects;
  for (int i = 0; i < 1'000'000; ++i) objects += "{\"a\":";
  return {
      {__LINE__, "{\"a\":" + std::string(10'000'000, '[')},
      {__LINE__, std::string(10'000'000, '[')},
      {__LINE__, objects},
  };
}

}  // namespace json_test_tables
}  // namespace quillvane
