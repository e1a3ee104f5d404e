#pragma once
// The one place where QML types, record types that travel through queued
// calls and the window resources are registered. Call once, before the QML
// engine loads anything.

void registerBrumoTypes();

// Loads Qt's own Russian translation (standard dialog buttons and the like)
// into the application; false when the translation is not installed. Part
// of registerBrumoTypes.
bool installQtRussianTranslation();

// Only the record types that travel through queued calls: all that a server
// without a window (no QML engine) needs. Part of registerBrumoTypes.
void registerBrumoMetaTypes();
