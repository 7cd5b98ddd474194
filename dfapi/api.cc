// Stub entry points.
#include "dfapi/dfapi.h"

unsigned int dfInitialize(const char* reserved, const char* collateDir) { return 0xFFFF; }
void dfDeinitialize(void) {}
long dfAttributeGetNumeric(int file, int item, int subItem, int attribute) { return 53; }
int dfAttributeGetString(int file, int item, int subItem, int attribute, char* buffer, int size) {
  return 53;
}
int dfAttributeSetNumeric(int file, int item, int subItem, int attribute, long value) { return 53; }
int dfAttributeSetString(int file, int item, int subItem, int attribute, const char* text) {
  return 53;
}
int dfFileOpen(const char* name, int mode, int* number) { return 53; }
int dfFileClose(int file) { return 53; }
int dfFileCloseAll(int flag) { return 53; }
int dfFileClear(int file) { return 53; }
int dfFileReread(void) { return 53; }
int dfRecordFind(int file, int index, int mode) { return 53; }
int dfRecordSave(int file) { return 53; }
int dfRecordDelete(int file) { return 53; }
unsigned int dfFieldGetString(int file, int field, char* buffer, long offset, long size) {
  return 0xFFFF;
}
int dfFieldPutString(int file, int field, const char* text, long offset, long length, int flags) {
  return 53;
}
int dfFieldGetBCD(int file, int field, DfBcd* value) { return 53; }
int dfFieldPutBCD(int file, int field, const DfBcd* value) { return 53; }
int dfBCDToString(const DfBcd* value, char* text, int width, int places) { return 53; }
int dfStringToBCD(const char* text, DfBcd* value) { return 53; }
long dfBCDToLong(const DfBcd* value) { return 53; }
int dfLongToBCD(long number, DfBcd* value) { return 53; }
long dfDateToJulian(const char* text) { return 53; }
int dfJulianToDate(long day, char* text, int size) { return 53; }
int dfStringCompare(int file, const char* a, const char* b, int mode) { return 53; }
int dfStructureStart(int file) { return 53; }
int dfStructureEnd(int file, int options, const char* reserved, int flags) { return 53; }
int dfStructureAbort(int file) { return 53; }
int dfIndexCreate(int file, int* index) { return 53; }
int dfIndexDelete(int file, int index) { return 53; }
int dfFileSort(int file, const char* index, int options, DfProgressCallback progress) { return 53; }
int dfTransactionStart(void) { return 53; }
int dfTransactionCommit(void) { return 53; }
int dfTransactionAbort(void) { return 53; }
int dfErrorGet(int* number, char* text, int size) { return 53; }
int dfErrorGetNumber(void) { return 53; }
