// Small helpers of the daemons' runtime: counted strings, words, dates,
// EBCDIC and hexadecimal text.
#pragma once

#include <cstdint>

// 1 when either counted string is empty, else whether both are equal.
int mbxcomp(const uint8_t* a, const uint8_t* b);
// 0 when the first n octets are equal, else 1.
int osiscomp(const void* a, const void* b, int n);
// Length of the first blank-terminated word, at most n.
int stlenbl(const char* text, int n);
int min(int a, int b);
// Upper-cases a to z among the first n octets.
void minmaj(char* text, int n);
// The local time as "YYMMDDhhmmss\n" and as "DD/MM/YY hh:mm:ss\n" (years
// since 1900) into the buffers given (either may be null).
void givtime(char* shortform, char* longform);
// Seconds since 1 January 1970 of a date whose year counts from 1900 and
// whose month from 1.
long abstime(int year, int month, int day, int hour, int minute, int second);
// n octets (at most 79) terminated in a static buffer of 80.
char* astoloc(const char* text, int n);
// A counted string's characters in that buffer, with a debug line.
char* asloc1(const uint8_t* counted);
char* loctoas(char* text);
char* asloc2(char* text);
// n octets from ASCII to EBCDIC (codes above 129: 0x3F, EBCDIC's
// substitute) and back (0 for a code without an ASCII counterpart).
void catoe(uint8_t* text, int n);
void cetoa(uint8_t* text, int n);
// The octet as two lower-case hexadecimal digits.
void hconv_usr(char* dst, uint8_t octet);
