// The string and memory functions of macOS's libSystem.
#ifndef MB2_DARWIN_STRING_H
#define MB2_DARWIN_STRING_H

#include "_mb2_darwin.h"

MB2_BEGIN_C
void* memchr(const void*, int, size_t);
int memcmp(const void*, const void*, size_t);
// The ranges must not overlap; memmove handles those that do.
void* memcpy(void*, const void*, size_t);
void* memmove(void*, const void*, size_t);
void* memset(void*, int, size_t);
char* strcat(char*, const char*);
char* strchr(const char*, int);
int strcmp(const char*, const char*);
int strcoll(const char*, const char*);
char* strcpy(char*, const char*);
size_t strcspn(const char*, const char*);
char* strerror(int);
size_t strlen(const char*);
char* strncat(char*, const char*, size_t);
int strncmp(const char*, const char*, size_t);
// Adds no terminator when the source fills the count: "abcd" with 4 leaves an unterminated array.
// Shorter sources are padded with zeros.
char* strncpy(char*, const char*, size_t);
char* strpbrk(const char*, const char*);
char* strrchr(const char*, int);
size_t strspn(const char*, const char*);
char* strstr(const char*, const char*);
// Writes terminators into its input and keeps its position between calls, so two scans cannot be
// interleaved.
char* strtok(char*, const char*);
size_t strxfrm(char*, const char*, size_t);
size_t strnlen(const char*, size_t);
MB2_END_C

#endif
