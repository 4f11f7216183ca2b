// The cloud service's built-in base address: scheme and host, no path, no trailing "/".
// The host's address allow-list and the updater endpoint name the same host.
export const defaultServerUrl = 'https://cloud.hoopwright.example';
