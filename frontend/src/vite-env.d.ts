/// <reference types="vite/client" />

/** Origin of the favicon service, the same setting the backend uses. */
declare const __FAVICON_BASE__: string;
