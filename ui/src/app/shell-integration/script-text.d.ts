// The shell-integration scripts are imported as their text (the build's text
// loader, asked for with the import attribute { loader: 'text' }).
declare module '*.bash' {
  const text: string;
  export default text;
}
declare module '*.zsh' {
  const text: string;
  export default text;
}
declare module '*.zshenv' {
  const text: string;
  export default text;
}
declare module '*.zprofile' {
  const text: string;
  export default text;
}
declare module '*.ps1' {
  const text: string;
  export default text;
}
