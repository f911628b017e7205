import { startPage } from './app/core/startup';

void startPage();
