#pragma once
// The one place where QML types, record types that travel through queued
// calls and the window resources are registered. Call once, before the QML
// engine loads anything.

void registerBrumoTypes();

// Loads Qt's own Russian translation of the standard dialog buttons into the
// application (Qt's other texts are left alone); false when the translation
// is not installed. Part of registerBrumoTypes.
bool installQtRussianTranslation();

// Only the record types that travel through queued calls: all that a server
// without a window (no QML engine) needs. Part of registerBrumoTypes.
void registerBrumoMetaTypes();
